// The bridge token on the test side: the token the fixture's servers expect
// (one per test process), the header that presents a token, and the running
// program's token read from its owner-only file.
#pragma once

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "web/bridge_token.h"

namespace orvane::testing {

inline const std::string& FixtureToken() {
  static const std::string token = web::GenerateBridgeToken();
  return token;
}

// "Sec-WebSocket-Protocol: orvane.<token>\r\n" for hand-made handshakes.
inline std::string TokenHeader(const std::string& token = FixtureToken()) {
  return "Sec-WebSocket-Protocol: " + web::BridgeProtocol(token) + "\r\n";
}

#ifndef _WIN32
// The private directory of a program started with TMPDIR=tmp and an empty
// XDG_RUNTIME_DIR (as the program tests start it).
inline std::filesystem::path PrivateDirUnder(const std::filesystem::path& tmp) {
  return tmp / ("orvane-gui-" + std::to_string(::geteuid()));
}
#endif

// The running program's token from its file in that directory; empty when
// there is none (yet).
inline std::string ProgramToken(const std::filesystem::path& privateDir) {
  std::ifstream in(privateDir / std::string(web::kBridgeTokenFileName), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace orvane::testing
