// The bridge's per-start secret. The program makes one random token at
// start; the window host gives it to its own page (as the file
// "/bridge-token" of the page's tree), and the page presents it when it opens
// the bridge, as the WebSocket subprotocol "orvane.<token>". A handshake
// without it is refused with 403 whatever its Origin, so another local
// process cannot read the agent's secrets or send commands.
//
// The token never appears in a URL, the request log or the log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "web/http_pipeline.h"

namespace orvane::web {

inline constexpr std::string_view kBridgeProtocolPrefix = "orvane.";
// The token file in the user's private directory, for tests and tools.
inline constexpr std::string_view kBridgeTokenFileName = "orvane-gui.token";

// 32 bytes from the system's cryptographic random source, as 64 lower-case
// hex digits. Empty when the source failed (the caller must not go on with
// a guessable token).
std::string GenerateBridgeToken();

// Fills bytes from the system's cryptographic random source; false when it
// failed. Each platform has its own file.
bool FillRandom(unsigned char* bytes, std::size_t count);

// The subprotocol that carries the token.
std::string BridgeProtocol(std::string_view token);

// Equal texts, in a time that does not depend on where they differ.
bool TokensEqual(std::string_view a, std::string_view b);

// The offered subprotocol (from the comma-separated Sec-WebSocket-Protocol
// values) that carries the expected token, or empty. Every offer is
// compared in full.
std::optional<std::string> MatchingBridgeProtocol(std::string_view offered, std::string_view expected);

// The subprotocol that carries the expected token (the one the accepting
// answer names), or a 403 refusal. An empty expected token refuses
// everything.
text::Result<std::string, HandshakeRefusal> CheckBridgeToken(std::string_view offered,
                                                             std::string_view expected);

}  // namespace orvane::web
