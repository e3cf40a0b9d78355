#include "discovery/run.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "discovery/socket_dup.h"
#include "platform/no_inherit.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"

namespace orvane::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

std::string socketFailure(std::string_view what, const boost::system::error_code& ec) {
  return std::string(what) + ": " + ec.message();
}

// Receives on its own handle of the run's socket, on its own thread, until
// the socket is closed, a read fails, or the time limit has passed.
class Listener {
 public:
  Listener(udp::socket& socket, const RunSettings& settings, SenderTable& senders)
      : socket_(socket), settings_(settings), senders_(senders), buffer_(kReceiveBufferSize) {}

  void run(const std::vector<NetInterface>& everyInterface) {
    for (const auto& i : everyInterface) {
      if (i.ipv4.empty()) continue;
      boost::system::error_code ignored;
      socket_.set_option(asio::ip::multicast::join_group(settings_.group, i.ipv4.front()), ignored);
    }
    start_ = Clock::now();
    receive();
  }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(buffer_), from_,
                               [this](boost::system::error_code ec, std::size_t n) {
                                 if (ec) return;  // closed by the run, or a failed read: the listener ends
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
                                 if (Clock::now() - start_ > settings_.timeLimit) return;
                                 receive();
                               });
  }

  udp::socket& socket_;
  const RunSettings& settings_;
  SenderTable& senders_;
  std::vector<char> buffer_;
  udp::endpoint from_;
  Clock::time_point start_;
};

void AnnounceOnce(udp::socket& socket, const RunSettings& settings,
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

RunResult RunOrThrow(const RunSettings& settings, std::stop_token stop) {
  RunReport result;
  InterfaceList all = settings.listInterfaces();
  if (!all) return text::Fail(all.error());
  const std::vector<NetInterface> selected = SelectInterfaces(*all);
  if (selected.empty()) return text::Fail("no multicast interface found");
  for (const auto& i : selected) result.interfaces.push_back(i.name);

  // One socket; the listener thread and this one each use their own handle
  // of it, so that no Asio object is shared between threads.
  asio::io_context listenIo;
  udp::socket listenSocket(listenIo);
  boost::system::error_code ec;
  listenSocket.open(udp::v4(), ec);
  if (ec) return text::Fail(socketFailure("socket", ec));
  platform::KeepFromChildProcesses(listenSocket.native_handle());
  listenSocket.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return text::Fail(socketFailure("setsockopt SO_REUSEADDR", ec));
  listenSocket.bind(udp::endpoint(asio::ip::address_v4::any(), settings.port), ec);
  if (ec) return text::Fail(socketFailure("bind 0.0.0.0:" + std::to_string(settings.port), ec));
  asio::io_context sendIo;
  udp::socket sendSocket(sendIo);
  const NativeSocket sendFd = DuplicateSocket(listenSocket.native_handle(), ec);
  if (ec) return text::Fail(socketFailure("dup", ec));
  sendSocket.assign(udp::v4(), sendFd, ec);
  if (ec) {
    CloseDuplicate(sendFd);
    return text::Fail(socketFailure("socket", ec));
  }
  for (const auto& i : selected) {
    boost::system::error_code ignored;
    sendSocket.set_option(asio::ip::multicast::join_group(settings.group, i.ipv4.front()), ignored);
  }

  SenderTable senders(settings.senderLimits);
  Listener listener(listenSocket, settings, senders);
  std::jthread listenThread([&] {
    platform::NameThread("lan-listen");
    try {
      listener.run(*all);
      listenIo.run();
    } catch (...) {
      // Only allocation can fail here; like a failed read, it ends the listener.
    }
  });

  const auto interval = settings.interval;
  auto nextTick = Clock::now() + interval;
  const auto start = Clock::now();
  for (;;) {
    AnnounceOnce(sendSocket, settings, selected);
    ++result.announcements;
    if (platform::WaitUntil(stop, nextTick)) break;
    while (nextTick <= Clock::now()) nextTick += interval;  // a late tick is dropped, as a ticker does
    if (Clock::now() - start > settings.timeLimit) break;
  }
  if (!stop.stop_requested()) {
    AnnounceOnce(sendSocket, settings, selected);
    ++result.announcements;
  }
  result.senders = senders.List();

  sendSocket.close(ec);
  asio::post(listenIo, [&] {
    boost::system::error_code ignored;
    listenSocket.close(ignored);
  });
  listenThread.join();
  return result;
}

}  // namespace

RunResult RunDiscovery(const RunSettings& settings, std::stop_token stop) {
  try {
    return RunOrThrow(settings, stop);
  } catch (const std::exception& e) {
    return text::Fail(std::string(e.what()));
  }
}

}  // namespace orvane::discovery
