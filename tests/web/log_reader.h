// A WebSocket client on its own thread that reads every envelope as fast as
// it comes and checks the demo agent's synthetic log chunks ("<seq> ...",
// optionally "<seq> t=<monotonic ns> ..."): contiguous sequence numbers,
// the longest pause between two chunks, and the delay from the agent's stamp.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_token_support.h"

namespace orvane::testing {

class LogReader {
 public:
  using Clock = std::chrono::steady_clock;

  // restartEvery: a stream that ends after that many chunks starts again at
  // 0 (0: the sequence never restarts). anyStart: the first chunk may have
  // any number (a reader that joins a running stream).
  // The handshake presents token as the bridge's subprotocol.
  LogReader(unsigned short port, std::uint64_t restartEvery = 0, bool readAtAll = true, bool anyStart = false,
            const std::string& token = FixtureToken())
      : restartEvery_(restartEvery), readAtAll_(readAtAll), anyStart_(anyStart) {
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    boost::beast::error_code ec;
    ws_.set_option(websocket::stream_base::decorator(
        [protocol = web::BridgeProtocol(token)](websocket::request_type& req) {
          req.set(boost::beast::http::field::sec_websocket_protocol, protocol);
        }));
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    if (ec) {
      error_ = ec.message();
      ended_ = true;
      return;
    }
    connected_ = true;
    if (readAtAll_) thread_ = std::thread([this] { run(); });
  }
  ~LogReader() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    boost::beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  // Starts keeping delays (ns) of stamped chunks.
  void KeepDelays(bool on) { keepDelays_ = on; }

  bool connected() const { return connected_; }
  const std::string& error() const { return error_; }
  bool ended() const { return ended_; }
  std::uint64_t chunks() const { return chunks_; }
  // The last sequence number seen, or -1.
  std::int64_t last() const { return last_; }
  std::uint64_t runsCompleted() const { return runs_; }
  std::string fault() const {
    std::lock_guard lock(mu_);
    return fault_;
  }
  std::chrono::nanoseconds longestPause() const { return std::chrono::nanoseconds(longestPauseNs_.load()); }
  // Only after Stop().
  std::vector<std::int64_t>& delays() { return delays_; }
  // Bytes of socket kept unread (the reader that stops reading).
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& stream() { return ws_; }

 private:
  void run() {
    ws_.async_read(buffer_, [this](boost::beast::error_code ec, std::size_t) { onRead(ec); });
    while (!stop_ && !ended_) {
      io_.run_for(std::chrono::milliseconds(100));
      if (io_.stopped()) io_.restart();
    }
  }

  void onRead(boost::beast::error_code ec) {
    if (ec) {
      ended_ = true;
      return;
    }
    auto data = buffer_.data();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    take(text);
    buffer_.consume(buffer_.size());
    if (stop_) return;
    ws_.async_read(buffer_, [this](boost::beast::error_code ec, std::size_t) { onRead(ec); });
  }

  void take(std::string_view text) {
    if (!text.starts_with(R"({"command":"log")")) return;
    auto at = text.find(R"("data":")");
    if (at == std::string_view::npos) return fail("log envelope without data");
    // The message's bytes are not NUL-terminated: every read stays within them.
    const std::string_view rest = text.substr(at + 8);
    std::int64_t seq = 0;
    const auto [end, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), seq);
    if (parsed != std::errc()) return fail("log chunk without a sequence number");
    auto now = Clock::now();
    const std::string_view after(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
    if (keepDelays_ && after.starts_with(" t=")) {
      std::int64_t stamp = 0;
      std::from_chars(after.data() + 3, after.data() + after.size(), stamp);
      delays_.push_back(now.time_since_epoch().count() - stamp);
    }
    std::int64_t expected = chunks_ == 0 && anyStart_ ? seq : last_ + 1;
    if (restartEvery_ > 0 && last_ == static_cast<std::int64_t>(restartEvery_) - 1) {
      expected = 0;
      ++runs_;
    }
    if (seq != expected) {
      return fail("chunk " + std::to_string(seq) + " after " + std::to_string(last_.load()));
    }
    if (chunks_ > 0) {
      auto pause = (now - lastAt_).count();
      if (pause > longestPauseNs_) longestPauseNs_ = pause;
    }
    lastAt_ = now;
    last_ = seq;
    ++chunks_;
  }

  void fail(std::string why) {
    std::lock_guard lock(mu_);
    if (fault_.empty()) fault_ = std::move(why);
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
  boost::beast::flat_buffer buffer_;
  std::thread thread_;
  std::uint64_t restartEvery_;
  bool readAtAll_;
  bool anyStart_;
  bool connected_ = false;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> keepDelays_{false};
  std::atomic<std::uint64_t> chunks_{0};
  std::atomic<std::int64_t> last_{-1};
  std::atomic<std::uint64_t> runs_{0};
  std::atomic<std::int64_t> longestPauseNs_{0};
  Clock::time_point lastAt_{};
  std::vector<std::int64_t> delays_;
  mutable std::mutex mu_;
  std::string fault_;
};

}  // namespace orvane::testing
