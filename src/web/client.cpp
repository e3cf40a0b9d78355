#include "web/client.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>

#include "log/logger.h"
#include "web/http_pipeline.h"
#include "web/message.h"
#include "web/ws_stream.h"

namespace orvane::web {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

// The text of a close received from the peer, naming its code.
std::string closeText(const websocket::close_reason& reason) {
  std::string_view name;
  switch (reason.code) {
    case 1000: name = "normal closure"; break;
    case 1002: name = "protocol error"; break;
    case 1003: name = "unsupported data"; break;
    case 1007: name = "invalid payload data"; break;
    case 1008: name = "policy violation"; break;
    case 1009: name = "message too big"; break;
    case 1010: name = "mandatory extension"; break;
    case 1011: name = "internal server error"; break;
    case 1012: name = "service restart"; break;
    case 1013: name = "try again later"; break;
    default: name = "unexpected code"; break;
  }
  std::string text = "websocket: close " + std::to_string(reason.code) + " (" + std::string(name) + ")";
  if (!reason.reason.empty()) text += ": " + std::string(reason.reason.data(), reason.reason.size());
  return text;
}

// Going away (a page reload), no status and abnormal closure end quietly.
bool closeIsExpected(std::uint16_t code) {
  return code == websocket::close_code::going_away || code == websocket::close_code::none || code == 1005 ||
         code == 1006;
}

constexpr std::size_t kKeptReadCapacity = std::size_t{64} * 1024;
constexpr std::size_t kSendBufferBytes = std::size_t{4} * 1024 * 1024;

using Stream = WsStream<beast::tcp_stream>;

// One connection's session: the handshake, the read loop (commands in, pongs
// renew the read deadline), the pings, and its place in the hub. What goes
// out is written by its stream's writer (web/ws_stream.h).
class Client final : public HubClient, public std::enable_shared_from_this<Client> {
 public:
  Client(beast::tcp_stream&& stream, std::shared_ptr<const BridgeContext> context)
      : stream_(Stream::Create(std::move(stream), sendLimits(context->settings))),
        ws_(stream_->ws()),
        context_(std::move(context)),
        readDeadline_(ws_.get_executor()),
        pingTicker_(ws_.get_executor()) {
    // Our own timers keep the deadlines: the read deadline moves only on a
    // pong, which the stream's idle timeout cannot express.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.read_message_max(context_->settings.maxMessageBytes);
    readBuffer_.reserve(4096);
  }

  void Accept(HttpRequest request, std::function<void(HandshakeOutcome)> done) {
    request_ = std::move(request);
    auto outcome = std::make_shared<UpgradeRefusal>();
    // The server left only the subprotocol that carried the token; a browser
    // requires the 101 to name it. The WebSocket layer's own refusals get the
    // same answer as the server's.
    std::string chosen;
    if (auto protocol = request_.find(beast::http::field::sec_websocket_protocol);
        protocol != request_.end()) {
      chosen = std::string(protocol->value());
    }
    ws_.set_option(websocket::stream_base::decorator([outcome, chosen](websocket::response_type& res) {
      res.set(beast::http::field::server, "orvane-gui");
      if (res.result() == beast::http::status::switching_protocols) {
        if (!chosen.empty()) res.set(beast::http::field::sec_websocket_protocol, chosen);
        return;
      }
      MakeRefusalAnswer(res);
      outcome->status = static_cast<int>(res.result_int());
      outcome->bodyBytes = res.body().size();
    }));
    // The 101 (or a refusal) goes out through the stream's writer.
    ws_.async_accept(request_,
                     [self = shared_from_this(), outcome, done = std::move(done)](beast::error_code ec) {
                       self->request_ = {};
                       if (ec) {
                         outcome->error = ec.message();
                         if (outcome->status == 0) outcome->status = 400;
                         // The refusal waits in the adapter: write it, then close.
                         self->stream_->FlushThenClose();
                         done(text::Fail(std::move(*outcome)));
                         return;
                       }
                       done(HandshakeOutcome{});
                       self->Start();
                     });
  }

  bool Offer(const Envelope& envelope) override { return stream_->Offer(envelope); }

  void CloseSend() override { stream_->CloseSend(); }

 private:
  static WsSendLimits sendLimits(const ClientSettings& settings) {
    return {settings.sendCapacity, settings.sendCapacityBytes, settings.writeTimeout};
  }

  void Start() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ArmReadDeadline();
    });
    // The pings stop with the writer.
    stream_->OnEnded([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->pingTicker_.cancel();
    });
    context_->hub->Register(shared_from_this());
    ArmPingTicker();
    StartReadLoop();
  }

  // ---- read loop ----

  void StartReadLoop() {
    ArmReadDeadline();
    ReadNext();
  }

  void ReadNext() {
    ws_.async_read(readBuffer_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      EndReadLoop(ec);
      return;
    }
    std::string text = NormaliseInbound(beast::buffers_to_string(readBuffer_.data()));
    readBuffer_.consume(readBuffer_.size());
    // A large message once must not keep its memory for the client's life.
    if (readBuffer_.capacity() > kKeptReadCapacity) readBuffer_.shrink_to_fit();
    auto decoded = DecodeMessage(text);
    if (!decoded.ok()) {
      log::Printf(log::Level::Error, "unable to parse incoming request: %s", decoded.error());
    } else {
      StartCommand(std::move(decoded).value());
    }
    ReadNext();
  }

  void EndReadLoop(beast::error_code ec) {
    bool closedByPeer = ec == websocket::error::closed;
    if (closedByPeer && !closeIsExpected(ws_.reason().code)) {
      log::Printf(log::Level::Info, "error: %v", closeText(ws_.reason()));
    }
    readDeadline_.cancel();
    ++readGeneration_;
    context_->hub->Unregister(shared_from_this());
    if (closedByPeer && !ws_.next_layer().pending().empty() && !stream_->Ended()) {
      // The reply to the peer's close frame goes out first.
      stream_->FlushThenClose();
      return;
    }
    stream_->CloseNow();
  }

  void ArmReadDeadline() {
    std::uint64_t generation = ++readGeneration_;
    readDeadline_.expires_after(context_->settings.readTimeout);
    readDeadline_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      // No pong in time: the pending read fails once the connection is closed.
      if (!ec && generation == self->readGeneration_) self->stream_->CloseNow();
    });
  }

  // The fan-in carries out each command; its reply reaches every client
  // through the hub. Commands beyond the limits are answered at once as
  // refused, and the connection goes on reading (pongs, close frames,
  // further commands).
  void StartCommand(Message message) {
    const std::string command = message.Command;
    // The page shows the reply as a notice; the log keeps the reason.
    auto refuse = [&](std::string_view why) {
      log::Printf(log::Level::Error, "command %s refused: %s", command, why);
      Message reply{command, false, std::string(kTooManyCommands)};
      if (auto encoded = EncodeEnvelope(reply); encoded.ok()) {
        // Never wait on the network thread: the hub takes it when it can.
        context_->hub->OfferNow(std::move(encoded).value());
      }
    };
    if (commandsInFlight_ >= context_->settings.maxCommandsInFlight) {
      refuse("too many commands in progress");
      return;
    }
    CommandQueue::AdmitResult admitted = context_->commands->Admit(
        std::move(message), [executor = ws_.get_executor(), weak = weak_from_this()] {
          net::post(executor, [weak] {
            if (auto self = weak.lock()) self->CommandFinished();
          });
        });
    if (admitted) {
      ++commandsInFlight_;
    } else if (admitted.error().atLimit) {
      refuse(admitted.error().text);
    } else {
      log::Printf(log::Level::Error, "unable to start command %s: %s", command, admitted.error().text);
    }
  }

  void CommandFinished() { --commandsInFlight_; }

  // ---- pings ----

  void ArmPingTicker() {
    pingTicker_.expires_after(context_->settings.pingInterval);
    pingTicker_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->stream_->Ended()) return;
      self->stream_->Ping();
      self->ArmPingTicker();
    });
  }

  std::shared_ptr<Stream> stream_;
  Stream::Socket& ws_;
  std::shared_ptr<const BridgeContext> context_;
  HttpRequest request_;
  beast::flat_buffer readBuffer_;
  net::steady_timer readDeadline_;
  net::steady_timer pingTicker_;
  std::uint64_t readGeneration_ = 0;

  std::size_t commandsInFlight_ = 0;
};

}  // namespace

void MakeRefusalAnswer(HttpResponse& res) {
  if (res.result() == beast::http::status::upgrade_required) res.result(beast::http::status::bad_request);
  for (auto [name, value] : kNoCacheHeaders) res.set(name, value);
  res.set(beast::http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Sec-Websocket-Version", "13");
  res.body() = std::string(StatusText(static_cast<int>(res.result_int())));
  res.prepare_payload();
}

void StartClient(beast::tcp_stream&& stream, HttpRequest request,
                 std::shared_ptr<const BridgeContext> context, std::function<void(HandshakeOutcome)> done) {
  stream.expires_never();
  // Room in the kernel for a few seconds of envelopes at full rate, so that
  // a reader the machine did not schedule for a while (a busy window) is not
  // taken for one that stopped reading. The kernel caps it at its own
  // maximum; memory is used only while data waits.
  beast::error_code ignored;
  stream.socket().set_option(net::socket_base::send_buffer_size(static_cast<int>(kSendBufferBytes)), ignored);
  auto client = std::make_shared<Client>(std::move(stream), std::move(context));
  client->Accept(std::move(request), std::move(done));
}

}  // namespace orvane::web
