#include "web/client.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <thread>

#include "log/logger.h"
#include "web/http_pipeline.h"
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
constexpr std::size_t kSendBufferBytes = 4 * 1024 * 1024;
// Envelopes up to this size are copied into the write's one block.
constexpr std::size_t kCopiedEnvelopeBytes = 16 * 1024;
constexpr std::size_t kKeptBatchCapacity = 1024 * 1024;

// The layer under the WebSocket stream. Reads pass straight through. What the
// WebSocket layer writes by itself (the 101 answer, pongs, the reply to a
// close) is taken into a small buffer at once and goes out with the client's
// next write, between whole messages; the client writes its own frames
// directly. So one writer owns the socket's sending side and can put every
// queued envelope into one gather write.
class SideStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;

  explicit SideStream(beast::tcp_stream&& next) : next_(std::move(next)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          std::size_t n = net::buffer_size(buffers);
          std::size_t old = pending_.size();
          pending_.resize(old + n);
          net::buffer_copy(net::buffer(pending_.data() + old, n), buffers);
          if (onPending_) onPending_();
          auto executor = net::get_associated_executor(handler, get_executor());
          net::post(executor, beast::bind_front_handler(std::move(handler), beast::error_code{}, n));
        },
        token, buffers);
  }

  // Bytes the WebSocket layer wrote that are not on the socket yet.
  std::string& pending() { return pending_; }
  void onPending(std::function<void()> f) { onPending_ = std::move(f); }

 private:
  beast::tcp_stream next_;
  std::string pending_;
  std::function<void()> onPending_;
};

// The WebSocket layer's teardown after a close: the client closes the socket
// itself once the close reply is out, so nothing is left to do here.
template <class Handler>
void async_teardown(beast::role_type, SideStream& stream, Handler&& handler) {
  net::post(stream.get_executor(),
            beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}
inline void teardown(beast::role_type, SideStream&, beast::error_code& ec) {
  ec = {};
}

// The header of an unmasked server frame (FIN set) with this opcode.
struct FrameHeader {
  std::array<unsigned char, 10> bytes{};
  std::size_t size = 0;
};

FrameHeader frameHeader(unsigned char opcode, std::size_t length) {
  FrameHeader h;
  h.bytes[0] = static_cast<unsigned char>(0x80 | opcode);
  if (length < 126) {
    h.bytes[1] = static_cast<unsigned char>(length);
    h.size = 2;
  } else if (length <= 0xFFFF) {
    h.bytes[1] = 126;
    h.bytes[2] = static_cast<unsigned char>(length >> 8);
    h.bytes[3] = static_cast<unsigned char>(length);
    h.size = 4;
  } else {
    h.bytes[1] = 127;
    for (int i = 0; i < 8; ++i)
      h.bytes[2 + i] = static_cast<unsigned char>(std::uint64_t(length) >> (56 - 8 * i));
    h.size = 10;
  }
  return h;
}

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
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.read_message_max(context_->settings.maxMessageBytes);
    ws_.auto_fragment(false);
    ws_.text(true);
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
      outcome->status = res.result_int();
      outcome->bodyBytes = res.body().size();
    }));
    // The 101 (or a refusal) is written through the side buffer.
    ws_.next_layer().onPending([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->SchedulePump();
    });
    ws_.async_accept(request_,
                     [self = shared_from_this(), outcome, done = std::move(done)](beast::error_code ec) {
                       self->request_ = {};
                       if (ec) {
                         outcome->error = ec.message();
                         if (outcome->status == 0) outcome->status = 400;
                         // The refusal is still in the side buffer: write it, then close.
                         self->closeAfterFlush_ = true;
                         self->writerDone_ = false;
                         self->SchedulePump();
                         done(text::Fail(std::move(*outcome)));
                         return;
                       }
                       done(HandshakeOutcome{});
                       self->Start();
                     });
  }

  bool Offer(const Envelope& envelope) override {
    if (sendClosed_) return false;
    const auto& settings = context_->settings;
    std::size_t queued = send_.size() + inFlight_.size();
    if (queued >= settings.sendCapacity) return false;
    // Bounded in bytes as well; one envelope always fits an empty queue.
    if (queued > 0 && queuedBytes_ + envelope->size() > settings.sendCapacityBytes) return false;
    queuedBytes_ += envelope->size();
    send_.push_back(envelope);
    SchedulePump();
    return true;
  }

  void CloseSend() override {
    sendClosed_ = true;
    SchedulePump();
  }

 private:
  void Start() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ArmReadDeadline();
    });
    context_->hub->Register(shared_from_this());
    StartWriteLoop();
    StartReadLoop();
  }

  // ---- read loop (readPump) ----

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
    if (closedByPeer && !ws_.next_layer().pending().empty() && !writerDone_) {
      // The reply to the peer's close frame goes out first.
      closeAfterFlush_ = true;
      SchedulePump();
      return;
    }
    CloseConnection();
  }

  void ArmReadDeadline() {
    std::uint64_t generation = ++readGeneration_;
    readDeadline_.expires_after(context_->settings.readTimeout);
    readDeadline_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      // No pong in time: the pending read fails once the connection is closed.
      if (!ec && generation == self->readGeneration_) self->CloseConnection();
    });
  }

  // One task per command; its reply reaches every client through the hub.
  // Commands beyond the limits are answered at once as refused, and the
  // connection goes on reading (pongs, close frames, further commands).
  void StartCommand(Message message) {
    const std::string command = message.Command;
    // The page shows the reply as a notice; the log keeps the reason.
    auto refuse = [&](std::string_view why) {
      log::Printf(log::Level::Error, "command %s refused: %s", command, why);
      Message reply{command, false, std::string(kTooManyCommands)};
      if (auto encoded = EncodeMessage(reply); encoded.ok()) {
        // Never wait on the network thread: the hub takes it when it can.
        context_->hub->OfferNow(std::make_shared<const std::string>(std::move(encoded).value()));
      }
    };
    if (commandsInFlight_ >= context_->settings.maxCommandsInFlight) {
      refuse("too many commands in progress");
      return;
    }
    // The task holds what it uses, not the context: the context owns the
    // tasks, and a task must never be the last owner of its owner.
    std::weak_ptr<Client> weak = shared_from_this();
    CommandTasks::StartResult started = context_->commands->Start(
        [hub = context_->hub, agent = context_->agent, switches = context_->switches,
         executor = ws_.get_executor(), weak, message = std::move(message)](std::stop_token stop) {
          auto process = [&] {
            ProcessMessage(message, *agent, [&](Envelope reply) {
              if (!stop.stop_requested()) hub->Broadcast(std::move(reply));
            });
          };
          // "connect" is the Connect and its reply's hand-off to the hub, in
          // order with the fan-in's (web/switch_order.h).
          if (message.Command == "connect") {
            switches->Switch(process);
          } else {
            process();
          }
          net::post(executor, [weak] {
            if (auto self = weak.lock()) self->CommandFinished();
          });
        });
    if (started) {
      ++commandsInFlight_;
    } else if (started.error().atLimit) {
      refuse(started.error().text);
    } else {
      log::Printf(log::Level::Error, "unable to start command %s: %s", command, started.error().text);
    }
  }

  void CommandFinished() { --commandsInFlight_; }

  // ---- write loop (writePump) ----

  void StartWriteLoop() { ArmTicker(); }

  void ArmTicker() {
    pingTicker_.expires_after(context_->settings.pingInterval);
    pingTicker_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->writerDone_) return;
      self->pingDue_ = true;
      self->PumpWrites();
      self->ArmTicker();
    });
  }

  // One pump per turn of the network thread, after the hub has offered what
  // it had: the write then takes everything queued at once.
  void SchedulePump() {
    if (pumpScheduled_ || writing_) return;
    pumpScheduled_ = true;
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      self->pumpScheduled_ = false;
      self->PumpWrites();
    });
  }

  // Starts the next write when none is in flight. One gather write carries,
  // in this order: what the WebSocket layer wrote by itself, a due ping,
  // every queued envelope (each its own text message), and the close frame
  // once the queue is closed and empty.
  void PumpWrites() {
    if (writing_ || writerDone_) return;
    std::string& side = ws_.next_layer().pending();
    bool sendClose = false;
    batchControl_.clear();
    batchControl_.swap(side);
    if (pingDue_) {
      pingDue_ = false;
      batchControl_ += "\x89";
      batchControl_ += '\0';
    }
    inFlight_.assign(std::make_move_iterator(send_.begin()), std::make_move_iterator(send_.end()));
    send_.clear();
    if (sendClosed_ && !closeAfterFlush_) sendClose = true;
    if (batchControl_.empty() && inFlight_.empty() && !sendClose) {
      if (closeAfterFlush_) EndWriteLoop();
      return;
    }
    // Small envelopes are copied, with their frame headers, into one block,
    // so that the whole batch takes a handful of buffers (a gather write
    // sends at most 64 at a time, and each further round costs a turn of the
    // network thread); large ones are sent from where they are.
    batchBytes_.clear();
    segments_.clear();
    auto addBatch = [&](const void* p, std::size_t n) {
      if (!segments_.empty() && segments_.back().inBatch &&
          segments_.back().offset + segments_.back().length == batchBytes_.size()) {
        segments_.back().length += n;
      } else {
        segments_.push_back({true, batchBytes_.size(), n, nullptr});
      }
      batchBytes_.append(static_cast<const char*>(p), n);
    };
    if (!batchControl_.empty()) addBatch(batchControl_.data(), batchControl_.size());
    for (const auto& envelope : inFlight_) {
      FrameHeader h = frameHeader(0x1, envelope->size());
      addBatch(h.bytes.data(), h.size);
      if (envelope->size() <= kCopiedEnvelopeBytes) {
        addBatch(envelope->data(), envelope->size());
      } else {
        segments_.push_back({false, 0, envelope->size(), envelope->data()});
      }
    }
    static constexpr unsigned char kClose[2] = {0x88, 0x00};
    if (sendClose) addBatch(kClose, sizeof kClose);
    buffers_.clear();
    for (const auto& seg : segments_) {
      buffers_.emplace_back(seg.inBatch ? batchBytes_.data() + seg.offset : seg.external, seg.length);
    }
    BeginWrite();
    auto& socket = beast::get_lowest_layer(ws_).socket();
    net::async_write(socket, buffers_,
                     [self = shared_from_this(), sendClose](beast::error_code ec, std::size_t) {
                       self->OnWritten(ec, sendClose);
                     });
  }

  void BeginWrite() {
    writing_ = true;
    writeStarted_ = std::chrono::steady_clock::now();
    if (!writeDeadlineArmed_) ArmWriteDeadline(writeStarted_ + context_->settings.writeTimeout);
  }

  // One timer serves a run of writes: it is not set and cancelled for each
  // one (under load that is thousands a second), but looks, when it fires,
  // at the write then in flight and waits again for that one's deadline.
  void ArmWriteDeadline(std::chrono::steady_clock::time_point at) {
    writeDeadlineArmed_ = true;
    writeDeadline_.expires_at(at);
    writeDeadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (!self) return;
      self->writeDeadlineArmed_ = false;
      if (ec || !self->writing_ || self->writerDone_) return;
      const auto due = self->writeStarted_ + self->context_->settings.writeTimeout;
      if (std::chrono::steady_clock::now() >= due) {
        self->CloseConnection();
      } else {
        self->ArmWriteDeadline(due);
      }
    });
  }

  void OnWritten(beast::error_code ec, bool sentClose) {
    writing_ = false;
    for (const auto& e : inFlight_) queuedBytes_ -= e->size();
    inFlight_.clear();
    buffers_.clear();
    if (batchControl_.capacity() > kKeptReadCapacity) std::string().swap(batchControl_);
    if (batchBytes_.capacity() > kKeptBatchCapacity) std::string().swap(batchBytes_);
    if (ec || sentClose) {
      EndWriteLoop();
      return;
    }
    PumpWrites();
  }

  void EndWriteLoop() {
    writing_ = false;
    writerDone_ = true;
    writeDeadline_.cancel();
    pingTicker_.cancel();
    send_.clear();
    queuedBytes_ = 0;
    CloseConnection();
  }

  // Closing twice is harmless; no close frame is sent here.
  void CloseConnection() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<SideStream> ws_;
  std::shared_ptr<const BridgeContext> context_;
  HttpRequest request_;
  beast::flat_buffer readBuffer_;
  net::steady_timer readDeadline_;
  net::steady_timer writeDeadline_;
  net::steady_timer pingTicker_;
  std::uint64_t readGeneration_ = 0;
  std::chrono::steady_clock::time_point writeStarted_;
  bool writeDeadlineArmed_ = false;

  // Envelopes offered and not yet written: send_ (waiting) and inFlight_
  // (in the write now going on); queuedBytes_ counts both.
  std::deque<Envelope> send_;
  std::vector<Envelope> inFlight_;
  std::size_t queuedBytes_ = 0;
  struct Segment {
    bool inBatch;        // a range of batchBytes_
    std::size_t offset;  // in batchBytes_
    std::size_t length;
    const char* external;  // a large envelope's own bytes
  };
  std::string batchBytes_;
  std::vector<Segment> segments_;
  std::vector<net::const_buffer> buffers_;
  std::string batchControl_;
  bool sendClosed_ = false;
  bool writing_ = false;
  bool pumpScheduled_ = false;
  bool pingDue_ = false;
  bool writerDone_ = false;
  bool closeAfterFlush_ = false;

  std::size_t commandsInFlight_ = 0;
};

}  // namespace

void MakeRefusalAnswer(HttpResponse& res) {
  if (res.result() == beast::http::status::upgrade_required) res.result(beast::http::status::bad_request);
  for (auto [name, value] : kNoCacheHeaders) res.set(name, value);
  res.set(beast::http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Sec-Websocket-Version", "13");
  res.body() = std::string(StatusText(res.result_int()));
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
