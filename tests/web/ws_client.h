// A real WebSocket client (Boost.Beast) for the bridge tests. It answers
// pings by itself while it reads, like a browser does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge_token_support.h"

namespace orvane::testing {

class WsClient {
 public:
  // Connects to ws://127.0.0.1:port/ws; origin is sent when not empty, and
  // the token (as the bridge's subprotocol) unless it is absent. Null when
  // the handshake fails (error holds why).
  static std::unique_ptr<WsClient> Connect(unsigned short port, const std::string& origin, std::string& error,
                                           std::optional<std::string> token = FixtureToken());
  // The subprotocol the server's answer named.
  std::string protocol() const;
  ~WsClient();

  // The next data message; empty on timeout (the read stays pending and a
  // later call goes on waiting for it) or when the connection ended.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until a message with this command arrives (others are skipped).
  std::optional<std::string> ReadCommand(const std::string& command,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool Send(const std::string& text);
  // Sends a close frame with the code and waits for the server's answer.
  void Close(std::uint16_t code);

  bool ended() const;
  int pingsSeen() const;

 private:
  WsClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The "command" member of an envelope text, or empty.
std::string CommandOf(const std::string& envelope);
// The decoded members of an envelope.
struct Envelope {
  std::string command;
  bool success = false;
  std::string data;
};
Envelope ParseEnvelope(const std::string& text);

}  // namespace orvane::testing
