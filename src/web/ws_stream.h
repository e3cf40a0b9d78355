// The fast path of one bridge connection: Beast's WebSocket layer in the
// server role for the handshake, the reads and the replies to control
// frames, over an adapter that holds back everything that layer writes; and
// one writer that owns the socket's sending side and puts every queued
// envelope into one gather write of hand-made frames (web/ws_frames.h).
//
// What keeps the hand-made frames right (each is relied on below):
// - Server role: our frames are unmasked, with FIN set.
// - No compression: permessage-deflate is switched off, so no frame of the
//   connection has an RSV bit set.
// - No fragmentation: an envelope is exactly one frame; the WebSocket
//   layer's own automatic fragmentation is off.
// - Text frames only: an envelope is a text message; the only other frames
//   are our ping and close, and what the WebSocket layer writes.
// - Every write of the WebSocket layer goes through the adapter
//   (SideStream): the 101 answer or a refusal, pongs and the reply to a
//   close wait there and go out at the front of the next batch, between
//   whole messages. Only the writer writes to the socket.
// - Network thread only: every member runs on the stream's executor, one
//   thread, so nothing is locked.
//
// NextLayer is beast::tcp_stream in the program; tests use Beast's
// in-memory test stream.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "web/ws_frames.h"

namespace orvane::web {

// An envelope's encoded text, shared read-only by every queue it is in.
using SharedText = std::shared_ptr<const std::string>;

// The layer under the WebSocket layer. Reads pass straight through; writes
// are taken into a small buffer at once and reported as done.
template <class NextLayer>
class SideStream {
 public:
  using executor_type = typename NextLayer::executor_type;
  using next_layer_type = NextLayer;

  explicit SideStream(NextLayer&& next) : next_(std::move(next)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    namespace net = boost::asio;
    return net::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          const std::size_t n = net::buffer_size(buffers);
          const std::size_t old = pending_.size();
          pending_.resize(old + n);
          net::buffer_copy(net::buffer(pending_.data() + old, n), buffers);
          if (onPending_) onPending_();
          auto executor = net::get_associated_executor(handler, get_executor());
          net::post(executor,
                    boost::beast::bind_front_handler(std::move(handler), boost::beast::error_code{}, n));
        },
        token, buffers);
  }

  // Bytes the WebSocket layer wrote that are not on the socket yet.
  std::string& pending() { return pending_; }
  void onPending(std::function<void()> f) { onPending_ = std::move(f); }

 private:
  NextLayer next_;
  std::string pending_;
  std::function<void()> onPending_;
};

// The WebSocket layer's teardown after a close: the writer closes the socket
// itself once the close reply is out, so nothing is left to do here.
template <class NextLayer, class Handler>
void async_teardown(boost::beast::role_type, SideStream<NextLayer>& stream, Handler&& handler) {
  boost::asio::post(stream.get_executor(), boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                                            boost::beast::error_code{}));
}
template <class NextLayer>
void teardown(boost::beast::role_type, SideStream<NextLayer>&, boost::beast::error_code& ec) {
  ec = {};
}

// The send queue's bounds and the write deadline.
struct WsSendLimits {
  std::size_t envelopes = 256;
  // Envelopes offered and not yet written, in bytes; one envelope always
  // fits an empty queue.
  std::size_t bytes = std::size_t{16} * 1024 * 1024;
  // A write not finished by then ends the connection.
  std::chrono::milliseconds writeTimeout{10000};
};

template <class NextLayer>
class WsStream : public std::enable_shared_from_this<WsStream<NextLayer>> {
 public:
  using Socket = boost::beast::websocket::stream<SideStream<NextLayer>>;

  static std::shared_ptr<WsStream> Create(NextLayer&& next, WsSendLimits limits) {
    auto s = std::make_shared<WsStream>(Key{}, std::move(next), limits);
    s->ws_.next_layer().onPending([weak = s->weak_from_this()] {
      if (auto self = weak.lock()) self->schedule();
    });
    return s;
  }

  // For the handshake and the reads; never written to directly.
  Socket& ws() { return ws_; }

  // Never waits: false when the queue is full, or closed.
  bool Offer(const SharedText& text) {
    if (sendClosed_ || ended_) return false;
    const std::size_t queued = send_.size() + inFlight_.size();
    if (queued >= limits_.envelopes) return false;
    if (queued > 0 && queuedBytes_ + text->size() > limits_.bytes) return false;
    queuedBytes_ += text->size();
    send_.push_back(text);
    schedule();
    return true;
  }
  // Writes what is queued, then a close frame, then closes the connection.
  void CloseSend() {
    sendClosed_ = true;
    schedule();
  }
  // A ping goes out at the front of the next batch, between whole messages.
  void Ping() {
    pingDue_ = true;
    schedule();
  }
  // The peer is gone or was refused: writes only what the WebSocket layer
  // wrote (a refusal, the reply to a close), never an envelope after it,
  // then closes the connection without a frame of our own.
  void FlushThenClose() {
    flushThenClose_ = true;
    send_.clear();
    schedule();
  }
  // Closes the connection now, without a close frame; harmless twice.
  void CloseNow() {
    namespace net = boost::asio;
    boost::beast::error_code ignored;
    auto& lowest = boost::beast::get_lowest_layer(ws_);
    if constexpr (requires { lowest.socket(); }) {
      lowest.socket().shutdown(net::socket_base::shutdown_both, ignored);
      lowest.socket().close(ignored);
    } else {
      lowest.close();
    }
  }
  // Runs once when the writer has ended and closed the connection.
  void OnEnded(std::function<void()> f) { onEnded_ = std::move(f); }
  bool Ended() const { return ended_; }
  // Envelopes queued or in the write going on, and their bytes.
  std::size_t Queued() const { return send_.size() + inFlight_.size(); }
  std::size_t QueuedBytes() const { return queuedBytes_; }
  // The block a batch copies into, kept between batches.
  std::size_t KeptBatchBytes() const { return batch_.KeptBytes(); }

  // Only Create makes one (the pending callback needs the shared owner).
  class Key {
    friend class WsStream;
    Key() = default;
  };
  WsStream(Key, NextLayer&& next, WsSendLimits limits)
      : ws_(std::move(next)), limits_(limits), writeDeadline_(ws_.get_executor()) {
    namespace websocket = boost::beast::websocket;
    websocket::permessage_deflate noCompression;
    noCompression.server_enable = false;
    noCompression.client_enable = false;
    ws_.set_option(noCompression);
    ws_.auto_fragment(false);
    ws_.text(true);
  }

 private:
  // One write per turn of the network thread, after the hub has offered
  // what it had: the write then takes everything queued at once.
  void schedule() {
    if (scheduled_ || writing_ || ended_) return;
    scheduled_ = true;
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->scheduled_ = false;
      self->writeNext();
    });
  }

  // Starts the next write when none is in flight. One gather write carries,
  // in this order: what the WebSocket layer wrote, a due ping, every queued
  // envelope (each its own text message), and the close frame once the
  // queue is closed and empty.
  void writeNext() {
    if (writing_ || ended_) return;
    std::string& side = ws_.next_layer().pending();
    batch_.AddFramed(side);
    side.clear();
    if (side.capacity() > kKeptSideBytes) std::string().swap(side);
    if (flushThenClose_) {
      if (batch_.empty()) return end();
    } else {
      if (pingDue_) batch_.AddPing();
      inFlight_.assign(std::make_move_iterator(send_.begin()), std::make_move_iterator(send_.end()));
      send_.clear();
      for (const auto& text : inFlight_) batch_.AddText(*text);
      sentClose_ = sendClosed_;
      if (sentClose_) batch_.AddClose();
    }
    pingDue_ = false;
    if (batch_.empty()) return;
    beginWrite();
    auto& lowest = boost::beast::get_lowest_layer(ws_);
    auto done = [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
      self->onWritten(ec);
    };
    // Straight to the socket: the timeouts of the stream layer are ours.
    if constexpr (requires { lowest.socket(); }) {
      boost::asio::async_write(lowest.socket(), batch_.Buffers(), std::move(done));
    } else {
      boost::asio::async_write(lowest, batch_.Buffers(), std::move(done));
    }
  }

  void beginWrite() {
    writing_ = true;
    writeStarted_ = std::chrono::steady_clock::now();
    if (!deadlineArmed_) armDeadline(writeStarted_ + limits_.writeTimeout);
  }

  // One timer serves a run of writes: it is not set and cancelled for each
  // one (under load that is thousands a second), but looks, when it fires,
  // at the write then in flight and waits again for that one's deadline.
  void armDeadline(std::chrono::steady_clock::time_point at) {
    deadlineArmed_ = true;
    writeDeadline_.expires_at(at);
    writeDeadline_.async_wait([weak = this->weak_from_this()](boost::beast::error_code ec) {
      auto self = weak.lock();
      if (!self) return;
      self->deadlineArmed_ = false;
      if (ec || !self->writing_ || self->ended_) return;
      const auto due = self->writeStarted_ + self->limits_.writeTimeout;
      if (std::chrono::steady_clock::now() >= due) {
        self->CloseNow();
      } else {
        self->armDeadline(due);
      }
    });
  }

  void onWritten(boost::beast::error_code ec) {
    writing_ = false;
    for (const auto& text : inFlight_) queuedBytes_ -= text->size();
    inFlight_.clear();
    batch_.Clear();
    if (ec || sentClose_) return end();
    writeNext();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    writeDeadline_.cancel();
    send_.clear();
    queuedBytes_ = 0;
    CloseNow();
    if (auto f = std::move(onEnded_)) f();
  }

  static constexpr std::size_t kKeptSideBytes = std::size_t{64} * 1024;

  Socket ws_;
  WsSendLimits limits_;
  boost::asio::steady_timer writeDeadline_;
  std::chrono::steady_clock::time_point writeStarted_;
  bool deadlineArmed_ = false;

  // Envelopes offered and not yet written: send_ (waiting) and inFlight_
  // (in the write now going on); queuedBytes_ counts both.
  std::deque<SharedText> send_;
  std::vector<SharedText> inFlight_;
  std::size_t queuedBytes_ = 0;
  WsBatch batch_;
  std::function<void()> onEnded_;
  bool sendClosed_ = false;
  bool sentClose_ = false;
  bool flushThenClose_ = false;
  bool pingDue_ = false;
  bool writing_ = false;
  bool scheduled_ = false;
  bool ended_ = false;
};

}  // namespace orvane::web
