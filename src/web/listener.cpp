/*
 * Opens a TCP acceptor step by step, then keeps one asynchronous accept pending on the io_context.
 * Each handler ends the chain, waits on the timer before accepting again, or passes the socket on
 * and re-arms itself. Listen must have succeeded before Start, and the Listener must outlive its
 * handlers because they capture it as a bare pointer.
 */
#include "web/listener.h"

#include <cerrno>

#include "platform/backoff.h"
#include "platform/no_inherit.h"
#include "web/listen_port.h"

namespace orvane::web {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The pause before accepting again after a passing failure (too many open
// files and the like): 10 ms after the first, doubling up to a second.
constexpr platform::Backoff<std::chrono::milliseconds> kAcceptRetry{std::chrono::milliseconds(5),
                                                                    std::chrono::milliseconds(1000)};

bool isTemporaryAcceptError(const boost::system::error_code& ec) {
  // ENFILE, the system-wide file limit, is compared by raw value beside Asio's named per-process
  // no_descriptors.
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted || ec.value() == ENFILE;
}

}  // namespace

text::Status Listener::Listen(const std::string& address, unsigned short port) {
  where_ = address + ":" + std::to_string(port);
  const std::string where = "listen tcp " + where_ + ": ";
  boost::system::error_code ec;
  auto ip = net::ip::make_address(address, ec);
  if (ec) return text::Fail(where + ec.message());
  const tcp::endpoint endpoint(ip, port);
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return text::Fail(where + "socket: " + ec.message());
  platform::KeepFromChildProcesses(acceptor_.native_handle());
  ClaimListenPort(acceptor_, ec);
  acceptor_.bind(endpoint, ec);
  if (ec) {
    // Closing here lets Listen be called again, since open() fails on an acceptor that is already
    // open.
    acceptor_.close();
    return text::Fail(where + "bind: " + ec.message());
  }
  acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    return text::Fail(where + "listen: " + ec.message());
  }
  return {};
}

unsigned short Listener::Port() const {
  boost::system::error_code ec;
  auto endpoint = acceptor_.local_endpoint(ec);
  // The port really bound, which differs from the requested one when that was 0; 0 if there is no
  // local endpoint.
  return ec ? 0 : endpoint.port();
}

void Listener::Start(OnConnection onConnection, OnFailure onFailure) {
  onConnection_ = std::move(onConnection);
  onFailure_ = std::move(onFailure);
  Accept();
}

void Listener::Accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec && isTemporaryAcceptError(ec)) {
      // Too many open files and the like pass; try again shortly.
      retryDelay_ = kAcceptRetry.After(retryDelay_);
      retry_.expires_after(retryDelay_);
      retry_.async_wait([this](boost::system::error_code) { Accept(); });
      return;
    }
    if (ec) {
      onFailure_("accept tcp " + where_ + ": " + ec.message());
      // Returning without another Accept ends the chain, so onFailure_ runs at most once per
      // Start.
      return;
    }
    // A success resets the pause: a series that had grown to 80 ms starts again at 10 ms.
    retryDelay_ = kAcceptRetry.first;
    boost::system::error_code ignored;
    platform::KeepFromChildProcesses(socket.native_handle());
    socket.set_option(tcp::no_delay(true), ignored);
    onConnection_(std::move(socket));
    Accept();
  });
}

}  // namespace orvane::web
