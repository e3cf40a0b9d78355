/*
 * Gives the tests a blocking WebSocket client on top of asynchronous Beast operations. Connecting,
 * reading and closing each start an operation and then run the client's own io_context on the
 * calling thread until a handler sets a flag or the time is up. No thread works in the background,
 * so incoming pings are noticed and answered only while such a call runs the context. A read that
 * times out stays pending in Impl and is taken up by the next one.
 */
#include "web/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

namespace orvane::testing {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct WsClient::Impl {
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  // reading means an async_read is outstanding, done that its result waits to be picked up. Once
  // ended is set, Read returns nothing more.
  bool reading = false;
  bool done = false;
  bool ended = false;
  int pings = 0;
  std::string message;
  std::string protocol;
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() {
  // Drops the socket without a close frame. The error code overload keeps an already closed socket
  // from throwing in a destructor.
  beast::error_code ignored;
  impl_->ws.next_layer().close(ignored);
}

namespace {

// How long the connect and the handshake may take together: a server that
// accepts and never answers fails the test instead of holding it up.
constexpr std::chrono::seconds kHandshakeLimit{20};

}  // namespace

std::unique_ptr<WsClient> WsClient::Connect(unsigned short port, const std::string& origin,
                                            std::string& error, std::optional<std::string> token) {
  std::unique_ptr<WsClient> c(new WsClient());
  Impl& s = *c->impl_;
  const auto end = std::chrono::steady_clock::now() + kHandshakeLimit;
  // Runs the context until the operation's handler has run or the time is
  // up; on time-out the socket is closed, so the operation ends aborted.
  auto finish = [&](const bool& done) {
    // run_until also returns when the context runs out of work, and a context stopped that way
    // runs nothing more until it is restarted.
    while (!done && std::chrono::steady_clock::now() < end) {
      s.io.restart();
      s.io.run_until(end);
    }
    if (done) return true;
    beast::error_code ignored;
    s.ws.next_layer().close(ignored);
    s.io.restart();
    // The handlers refer to locals of Connect, so the aborted one gets its turn here while those
    // still exist.
    s.io.run_for(std::chrono::seconds(5));
    return false;
  };

  beast::error_code ec;
  bool connected = false;
  s.ws.next_layer().async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                                  [&](beast::error_code e) {
                                    ec = e;
                                    connected = true;
                                  });
  if (!finish(connected)) {
    error = "connect timed out";
    return nullptr;
  }
  if (ec) {
    error = ec.message();
    return nullptr;
  }
  // Must be set before the handshake, whose request it edits. It captures copies because the
  // stream keeps the decorator beyond this call.
  s.ws.set_option(websocket::stream_base::decorator([origin, token](websocket::request_type& req) {
    if (!origin.empty()) req.set(beast::http::field::origin, origin);
    if (token) req.set(beast::http::field::sec_websocket_protocol, web::BridgeProtocol(*token));
  }));
  s.ws.control_callback([impl = &s](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++impl->pings;
  });
  websocket::response_type res;
  bool shookHands = false;
  s.ws.async_handshake(res, "127.0.0.1:" + std::to_string(port), "/ws", [&](beast::error_code e) {
    ec = e;
    shookHands = true;
  });
  if (!finish(shookHands)) {
    error = "no handshake answer within " + std::to_string(kHandshakeLimit.count()) + " s";
    return nullptr;
  }
  if (ec) {
    // When the server answers but declines the upgrade, res holds its HTTP response, so the status
    // tells why.
    error = ec.message() + " (status " + std::to_string(res.result_int()) + ")";
    return nullptr;
  }
  s.protocol = std::string(res[beast::http::field::sec_websocket_protocol]);
  return c;
}

std::string WsClient::protocol() const {
  return impl_->protocol;
}

std::optional<std::string> WsClient::Read(std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  if (s.ended) return std::nullopt;
  // Only one read may be outstanding on the stream, so a read left over from a timed-out call is
  // waited for again. Its handler refers to Impl alone, as it may run in a later call than the one
  // that started it.
  if (!s.reading) {
    s.reading = true;
    s.done = false;
    s.ws.async_read(s.buffer, [&s](beast::error_code ec, std::size_t) {
      s.reading = false;
      s.done = true;
      if (ec) {
        s.ended = true;
        return;
      }
      s.message = beast::buffers_to_string(s.buffer.data());
      // Without this the next message would be appended to the one just taken.
      s.buffer.consume(s.buffer.size());
    });
  }
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!s.done && std::chrono::steady_clock::now() < end) {
    s.io.restart();
    s.io.run_for(end - std::chrono::steady_clock::now());
  }
  if (!s.done || s.ended) return std::nullopt;
  s.done = false;
  return std::move(s.message);
}

std::optional<std::string> WsClient::ReadCommand(const std::string& command,
                                                 std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Skipped messages use up the same time limit: of 5000 ms, a wrong message after 1200 ms
    // leaves 3800 ms for the next read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    auto m = Read(left);
    if (!m) return std::nullopt;
    if (CommandOf(*m) == command) return m;
  }
  return std::nullopt;
}

bool WsClient::Send(const std::string& text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text), ec);
  return !ec;
}

void WsClient::Close(std::uint16_t code) {
  Impl& s = *impl_;
  bool closed = false;
  s.ws.async_close(websocket::close_reason(code), [&](beast::error_code) { closed = true; });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!closed && std::chrono::steady_clock::now() < end) {
    s.io.restart();
    s.io.run_for(std::chrono::milliseconds(50));
  }
  // Set even when the server never answered, so a message that arrived during the close is not
  // returned by Read.
  s.ended = true;
}

bool WsClient::ended() const {
  return impl_->ended;
}
int WsClient::pingsSeen() const {
  return impl_->pings;
}

Envelope ParseEnvelope(const std::string& text) {
  Envelope e;
  boost::json::error_code ec;
  auto v = boost::json::parse(text, ec);
  // Bad input never throws: text that is not a JSON object gives the defaults, and so does a
  // member of the wrong type. {"command":"x","success":1} gives command x and success false.
  if (ec || !v.is_object()) return e;
  auto& o = v.get_object();
  if (auto* c = o.if_contains("command"); c && c->is_string()) e.command = std::string(c->get_string());
  if (auto* s = o.if_contains("success"); s && s->is_bool()) e.success = s->get_bool();
  if (auto* d = o.if_contains("data"); d && d->is_string()) e.data = std::string(d->get_string());
  return e;
}

std::string CommandOf(const std::string& envelope) {
  return ParseEnvelope(envelope).command;
}

}  // namespace orvane::testing
