#include "web/client.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <exception>
#include <thread>

#include "log/logger.h"
#include "web/message.h"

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

constexpr std::size_t kKeptReadCapacity = 64 * 1024;

class Client final : public HubClient, public std::enable_shared_from_this<Client> {
 public:
  Client(beast::tcp_stream&& stream, std::shared_ptr<const BridgeContext> context)
      : ws_(std::move(stream)),
        context_(std::move(context)),
        readDeadline_(ws_.get_executor()),
        writeDeadline_(ws_.get_executor()),
        pingTicker_(ws_.get_executor()) {
    // Our own timers keep the deadlines: the read deadline moves only on a
    // pong, which the stream's idle timeout cannot express.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                   false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "orvane-gui"); }));
    ws_.read_message_max(context_->settings.maxMessageBytes);
    ws_.write_buffer_bytes(4096);
    ws_.auto_fragment(false);
    ws_.text(true);
    readBuffer_.reserve(4096);
  }

  void accept(HttpRequest request, std::function<void(std::string)> done) {
    request_ = std::move(request);
    // The server left only the subprotocol that carried the token; a
    // browser requires the answer to name it. (This decorator replaces the
    // constructor's, so it names the server too.)
    if (auto protocol = request_.find(beast::http::field::sec_websocket_protocol); protocol != request_.end()) {
      ws_.set_option(websocket::stream_base::decorator(
          [chosen = std::string(protocol->value())](websocket::response_type& res) {
            res.set(beast::http::field::server, "orvane-gui");
            res.set(beast::http::field::sec_websocket_protocol, chosen);
          }));
    }
    ws_.async_accept(request_, [self = shared_from_this(), done = std::move(done)](beast::error_code ec) {
      self->request_ = {};
      if (ec) {
        done(ec.message());
        return;
      }
      done({});
      self->start();
    });
  }

  bool Offer(const Envelope& envelope) override {
    if (sendClosed_ || send_.size() >= context_->settings.sendCapacity) return false;
    send_.push_back(envelope);
    pumpWrites();
    return true;
  }

  void CloseSend() override {
    sendClosed_ = true;
    pumpWrites();
  }

 private:
  void start() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) armReadDeadline();
    });
    context_->hub->Register(shared_from_this());
    startWriteLoop();
    startReadLoop();
  }

  // ---- read loop (readPump) ----

  void startReadLoop() {
    armReadDeadline();
    readNext();
  }

  void readNext() {
    if (commandsInFlight_ >= context_->settings.maxCommandsInFlight) {
      readPaused_ = true;
      return;
    }
    ws_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onRead(ec);
    });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      endReadLoop(ec);
      return;
    }
    std::string text = NormaliseInbound(beast::buffers_to_string(readBuffer_.data()));
    readBuffer_.consume(readBuffer_.size());
    // A large message once must not keep its memory for the client's life.
    if (readBuffer_.capacity() > kKeptReadCapacity) readBuffer_.shrink_to_fit();
    auto decoded = DecodeMessage(text);
    if (auto* error = std::get_if<std::string>(&decoded)) {
      log::Printf(log::Level::Error, "unable to parse incoming request: %s", *error);
    } else {
      startCommand(std::move(std::get<Message>(decoded)));
    }
    readNext();
  }

  void endReadLoop(beast::error_code ec) {
    if (ec == websocket::error::closed && !closeIsExpected(ws_.reason().code)) {
      log::Printf(log::Level::Info, "error: %v", closeText(ws_.reason()));
    }
    readDeadline_.cancel();
    ++readGeneration_;
    context_->hub->Unregister(shared_from_this());
    closeConnection();
  }

  void armReadDeadline() {
    std::uint64_t generation = ++readGeneration_;
    readDeadline_.expires_after(context_->settings.readTimeout);
    readDeadline_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      // No pong in time: the pending read fails once the connection is closed.
      if (!ec && generation == self->readGeneration_) self->closeConnection();
    });
  }

  // One task per command; its reply reaches every client through the hub.
  void startCommand(Message message) {
    ++commandsInFlight_;
    context_->commands->started();
    auto context = context_;
    auto executor = ws_.get_executor();
    std::weak_ptr<Client> weak = shared_from_this();
    try {
      std::thread([context, executor, weak, message = std::move(message)] {
        processMessage(message, *context->agent, [&](Envelope reply) { context->hub->Broadcast(std::move(reply)); });
        net::post(executor, [weak] {
          if (auto self = weak.lock()) self->commandFinished();
        });
        context->commands->finished();
      }).detach();
    } catch (const std::exception& e) {
      log::Printf(log::Level::Error, "unable to start command %s: %s", message.Command, e.what());
      --commandsInFlight_;
      context_->commands->finished();
    }
  }

  void commandFinished() {
    --commandsInFlight_;
    if (readPaused_ && commandsInFlight_ < context_->settings.maxCommandsInFlight) {
      readPaused_ = false;
      readNext();
    }
  }

  // ---- write loop (writePump) ----

  void startWriteLoop() { armTicker(); }

  void armTicker() {
    pingTicker_.expires_after(context_->settings.pingInterval);
    pingTicker_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->writerDone_) return;
      self->pingDue_ = true;
      self->pumpWrites();
      self->armTicker();
    });
  }

  // Starts the next write when none is in flight: a due ping, else the next
  // envelope, else (queue closed and empty) the close frame.
  void pumpWrites() {
    if (writing_ || writerDone_) return;
    auto self = shared_from_this();
    if (pingDue_) {
      pingDue_ = false;
      beginWrite();
      ws_.async_ping({}, [self](beast::error_code ec) { self->onWritten(ec); });
    } else if (!send_.empty()) {
      inFlight_ = std::move(send_.front());
      send_.pop_front();
      // More waiting behind this one: let the kernel pack them into full
      // segments until the queue runs dry.
      if (!send_.empty()) setCork(true);
      beginWrite();
      ws_.async_write(net::buffer(*inFlight_), [self](beast::error_code ec, std::size_t) { self->onWritten(ec); });
    } else if (sendClosed_) {
      setCork(false);
      beginWrite();
      // A failure to send the close frame is of no consequence: we leave anyway.
      ws_.async_close(websocket::close_reason{}, [self](beast::error_code) { self->endWriteLoop(); });
    } else {
      setCork(false);  // idle: what was written goes out now
    }
  }

  void setCork(bool on) {
    if (corked_ == on) return;
    corked_ = on;
#ifdef TCP_CORK
    int value = on ? 1 : 0;
    ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value,
                 sizeof value);
#endif
  }

  void beginWrite() {
    writing_ = true;
    std::uint64_t generation = ++writeGeneration_;
    writeDeadline_.expires_after(context_->settings.writeTimeout);
    writeDeadline_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      if (!ec && generation == self->writeGeneration_ && self->writing_) self->closeConnection();
    });
  }

  void onWritten(beast::error_code ec) {
    writing_ = false;
    ++writeGeneration_;
    writeDeadline_.cancel();
    inFlight_.reset();
    if (ec) {
      endWriteLoop();
      return;
    }
    pumpWrites();
  }

  void endWriteLoop() {
    writing_ = false;
    writerDone_ = true;
    ++writeGeneration_;
    writeDeadline_.cancel();
    pingTicker_.cancel();
    send_.clear();
    closeConnection();
  }

  // Closing twice is harmless; no close frame is sent here.
  void closeConnection() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<const BridgeContext> context_;
  HttpRequest request_;
  beast::flat_buffer readBuffer_;
  net::steady_timer readDeadline_;
  net::steady_timer writeDeadline_;
  net::steady_timer pingTicker_;
  std::uint64_t readGeneration_ = 0;
  std::uint64_t writeGeneration_ = 0;

  std::deque<Envelope> send_;
  bool sendClosed_ = false;
  Envelope inFlight_;
  bool writing_ = false;
  bool pingDue_ = false;
  bool corked_ = false;
  bool writerDone_ = false;

  std::size_t commandsInFlight_ = 0;
  bool readPaused_ = false;
};

}  // namespace

void StartClient(beast::tcp_stream&& stream, HttpRequest request, std::shared_ptr<const BridgeContext> context,
                 std::function<void(std::string)> done) {
  stream.expires_never();
  auto client = std::make_shared<Client>(std::move(stream), std::move(context));
  client->accept(std::move(request), std::move(done));
}

}  // namespace orvane::web
