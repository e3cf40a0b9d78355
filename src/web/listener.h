// The bridge's listening socket: binds on the constructing thread (so a
// taken port is reported where the bridge is built), then accepts on the
// network thread and hands each connection over. Accept errors that pass
// (too many open files and the like) are retried with a growing pause; any
// other ends the accepting and is reported once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "text/result.h"

namespace orvane::web {

class Listener {
 public:
  using OnConnection = std::function<void(boost::asio::ip::tcp::socket&&)>;
  using OnFailure = std::function<void(std::string error)>;

  explicit Listener(boost::asio::io_context& io) : acceptor_(io), retry_(io) {}

  // Opens, claims the port (web/listen_port.h), binds and listens; the error
  // reads as "listen tcp <address>:<port>: <step>: <reason>".
  text::Status Listen(const std::string& address, unsigned short port);
  unsigned short Port() const;

  // Network thread: accepts until the context stops. Each connection is kept
  // from child processes, set to no-delay and handed to onConnection.
  void Start(OnConnection onConnection, OnFailure onFailure);

 private:
  void Accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::string where_;  // "address:port", for the accept error
  OnConnection onConnection_;
  OnFailure onFailure_;
  std::chrono::milliseconds retryDelay_{5};
};

}  // namespace orvane::web
