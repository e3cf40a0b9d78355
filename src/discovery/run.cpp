#include "discovery/run.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <stop_token>

#include "platform/no_inherit.h"

namespace orvane::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

std::string socketFailure(std::string_view what, const boost::system::error_code& ec) {
  return std::string(what) + ": " + ec.message();
}

void announceOnce(udp::socket& socket, const RunSettings& settings,
                  const std::vector<NetInterface>& selected) {
  const udp::endpoint destination(settings.group, settings.port);
  for (const auto& i : selected) {
    boost::system::error_code ec;
    socket.set_option(asio::ip::multicast::outbound_interface(i.ipv4.front()), ec);
    if (ec) continue;
    socket.set_option(asio::ip::multicast::hops(settings.ttl), ec);
    socket.send_to(asio::buffer(settings.payload), destination, 0, ec);
  }
}

// One run on the calling thread: one socket, whose reads and announcement
// ticks are both handlers of the run's own context.
class Run {
 public:
  Run(const RunSettings& settings, std::vector<NetInterface> selected, RunReport& report)
      : settings_(settings),
        selected_(std::move(selected)),
        report_(report),
        socket_(io_),
        ticker_(io_),
        senders_(settings.senderLimits),
        buffer_(kReceiveBufferSize) {}

  text::Status open(const std::vector<NetInterface>& everyInterface) {
    boost::system::error_code ec;
    socket_.open(udp::v4(), ec);
    if (ec) return text::Fail(socketFailure("socket", ec));
    platform::KeepFromChildProcesses(socket_.native_handle());
    socket_.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return text::Fail(socketFailure("setsockopt SO_REUSEADDR", ec));
    socket_.bind(udp::endpoint(asio::ip::address_v4::any(), settings_.port), ec);
    if (ec) return text::Fail(socketFailure("bind 0.0.0.0:" + std::to_string(settings_.port), ec));
    // Heard on every interface with an address, announced on the selected ones.
    for (const auto& i : everyInterface) {
      if (i.ipv4.empty()) continue;
      boost::system::error_code ignored;
      socket_.set_option(asio::ip::multicast::join_group(settings_.group, i.ipv4.front()), ignored);
    }
    return {};
  }

  // Blocks for the run's duration, or until stop is requested.
  void execute(const std::stop_token& stop) {
    start_ = Clock::now();
    nextTick_ = start_;
    receive();
    announce();
    std::stop_callback onStop(stop, [this] { asio::post(io_, [this] { finish(false); }); });
    io_.run();
    report_.senders = senders_.List();
  }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(buffer_), from_,
                               [this](boost::system::error_code ec, std::size_t n) {
                                 if (ec)
                                   return;  // closed at the end of the run, or a failed read: no more reading
                                 const std::string address = from_.address().to_string();
                                 const std::string_view payload(buffer_.data(), n);
                                 senders_.Heard(address, payload);
                                 if (settings_.notify) {
                                   try {
                                     settings_.notify(address, payload);
                                   } catch (...) {
                                     // A failing callback loses this datagram only.
                                   }
                                 }
                                 receive();
                               });
  }

  // One round, then the next at the following tick (a late tick is dropped,
  // as a ticker does); the round after the time limit is the last.
  void announce() {
    if (finished_) return;
    if (Clock::now() - start_ > settings_.timeLimit) {
      finish(true);
      return;
    }
    announceOnce(socket_, settings_, selected_);
    ++report_.announcements;
    if (settings_.tick) settings_.tick();
    while (nextTick_ <= Clock::now()) nextTick_ += settings_.interval;
    ticker_.expires_at(nextTick_);
    ticker_.async_wait([this](boost::system::error_code ec) {
      if (!ec) announce();
    });
  }

  // A run that ends by its time limit announces once more; a stopped one does not.
  void finish(bool announceLast) {
    if (finished_) return;
    finished_ = true;
    if (announceLast) {
      announceOnce(socket_, settings_, selected_);
      ++report_.announcements;
    }
    ticker_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  const RunSettings& settings_;
  const std::vector<NetInterface> selected_;
  RunReport& report_;
  asio::io_context io_{1};
  udp::socket socket_;
  asio::steady_timer ticker_;
  SenderTable senders_;
  std::vector<char> buffer_;
  udp::endpoint from_;
  Clock::time_point start_;
  Clock::time_point nextTick_;
  bool finished_ = false;
};

RunResult RunOrThrow(const RunSettings& settings, const std::stop_token& stop) {
  RunReport result;
  InterfaceList all = settings.listInterfaces();
  if (!all) return text::Fail(all.error());
  std::vector<NetInterface> selected = SelectInterfaces(*all);
  if (selected.empty()) return text::Fail("no multicast interface found");
  for (const auto& i : selected) result.interfaces.push_back(i.name);
  Run run(settings, std::move(selected), result);
  if (text::Status opened = run.open(*all); !opened) return text::Fail(opened.error());
  run.execute(stop);
  return result;
}

}  // namespace

RunResult RunDiscovery(const RunSettings& settings, const std::stop_token& stop) {
  try {
    return RunOrThrow(settings, stop);
  } catch (const std::exception& e) {
    return text::Fail(std::string(e.what()));
  }
}

}  // namespace orvane::discovery
