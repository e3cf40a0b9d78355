#include "web/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/stacktrace.hpp>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <list>
#include <iostream>
#include <sstream>

#include "platform/no_inherit.h"
#include "platform/thread_name.h"
#include "log/line_writer.h"
#include "log/logger.h"
#include "log/output.h"
#include "rpc/agent_link.h"
#include "web/bridge_token.h"
#include "web/client.h"
#include "web/http_pipeline.h"
#include "web/listen_port.h"

namespace orvane::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string joinedValues(const HttpRequest& req, http::field field) {
  std::string out;
  auto range = req.equal_range(field);
  for (auto it = range.first; it != range.second; ++it) {
    if (!out.empty()) out += ", ";
    out += std::string(it->value());
  }
  return out;
}

class HttpSession;

// Connections that have not finished a request yet (or wait for the next one
// on a kept-alive connection), oldest first. Only the network thread uses it.
struct PendingSet {
  std::list<std::weak_ptr<HttpSession>> sessions;
  std::size_t limit = 64;
};

// What the server needs to serve one HTTP connection.
struct Shared {
  std::shared_ptr<const BridgeContext> context;
  std::map<std::string, std::function<std::pair<int, std::string>()>> extraRoutes;
  std::shared_ptr<log::LineWriter> requestLog;
  std::string token;
  unsigned short port = 0;  // the listening port, which every request's Host must name
  std::chrono::milliseconds requestTimeLimit{10000};
  std::size_t maxClients = 128;
  std::shared_ptr<PendingSet> pending = std::make_shared<PendingSet>();
};

// One plain HTTP connection: read a request, run it through recovery,
// request log and no-cache, route it; keep-alive until the peer leaves or
// the connection becomes a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<const Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {
    beast::error_code ec;
    auto endpoint = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  }

  void run() { readRequest(); }

  // Ends an unfinished request to make room for a newer connection.
  void evict() { closeQuietly(); }

 private:
  void readRequest() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    // The whole request, head and body, must arrive within the time limit.
    stream_.expires_after(shared_->requestTimeLimit);
    enterPending();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->leavePending();
                       if (ec) {
                         self->closeQuietly();
                         return;
                       }
                       self->stream_.expires_never();
                       // A large request once must not keep its memory while the connection lives.
                       if (self->buffer_.capacity() > 64 * 1024) self->buffer_.shrink_to_fit();
                       self->handle(self->parser_->release());
                     });
  }

  // At most `limit` connections wait for a request: a new one pushes out the
  // oldest, so idle or trickling connections never keep a real client out.
  void enterPending() {
    auto& set = *shared_->pending;
    while (set.sessions.size() >= set.limit) {
      auto oldest = set.sessions.front().lock();
      set.sessions.pop_front();
      if (oldest) {
        oldest->inPending_ = false;
        oldest->evict();
      }
    }
    set.sessions.push_back(weak_from_this());
    pendingAt_ = std::prev(set.sessions.end());
    inPending_ = true;
  }

  void leavePending() {
    if (!inPending_) return;
    shared_->pending->sessions.erase(pendingAt_);
    inPending_ = false;
  }

  void handle(HttpRequest req) {
    started_ = std::chrono::steady_clock::now();
    record_ = {};
    record_.method = std::string(req.method_string());
    record_.host = std::string(req[http::field::host]);
    record_.target = std::string(req.target());
    record_.protocol = req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    record_.remote = remote_;
    // Recovery: a fault in the handling is written to standard error and,
    // unless the request asked for an upgrade, answered with 500.
    try {
      for (std::string_view name : kConditionalRequestHeaders) req.erase(name);
      route(std::move(req));
    } catch (const std::exception& e) {
      recover(e.what());
    } catch (...) {
      recover("unknown fault");
    }
  }

  void recover(const std::string& what) {
    logRequest(0, 0);  // the handling ended without an answer
    std::ostringstream trace;
    trace << "panic: " << what << "\n" << boost::stacktrace::stacktrace();
    log::Default().WriteRaw(trace.str());
    if (lastConnection_ == "Upgrade") {
      closeQuietly();
      return;
    }
    answer(500, "", false);
  }

  void route(HttpRequest req) {
    lastConnection_ = std::string(req[http::field::connection]);
    keepAlive_ = req.keep_alive();
    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find('?'));
    // Before anything else: a request not addressed to the bridge by its
    // loop-back name (a rebound name of some web page) gets nothing.
    if (auto host = CheckHost(req.count(http::field::host), req[http::field::host], shared_->port); !host) {
      log::Print(log::Level::Error, host.error().error);
      answer(host.error().status, std::string(StatusText(host.error().status)), path == "/ws");
      return;
    }
    if (path == "/ws") {
      upgrade(std::move(req));
      return;
    }
    if (auto it = shared_->extraRoutes.find(std::string(path)); it != shared_->extraRoutes.end()) {
      auto [status, body] = it->second();
      answer(status, body, false);
      return;
    }
    answer(404, std::string(kNotFoundBody), false);
  }

  void upgrade(HttpRequest req) {
    HandshakeRequest check;
    std::string connection = joinedValues(req, http::field::connection);
    std::string upgradeHeader = joinedValues(req, http::field::upgrade);
    std::string version = joinedValues(req, http::field::sec_websocket_version);
    check.method = req.method_string();
    check.connection = connection;
    check.upgrade = upgradeHeader;
    check.version = version;
    check.key = req[http::field::sec_websocket_key];
    if (auto origin = req.find(http::field::origin); origin != req.end()) check.origin = origin->value();
    check.http11 = req.version() == 11;
    check.hasHost = req.find(http::field::host) != req.end();
    auto refuse = [&](const HandshakeRefusal& refusal) {
      log::Print(log::Level::Error, refusal.error);
      answer(refusal.status, std::string(StatusText(refusal.status)), true);
    };
    if (auto checked = CheckHandshake(check); !checked) {
      refuse(checked.error());
      return;
    }
    auto protocol = CheckBridgeToken(joinedValues(req, http::field::sec_websocket_protocol), shared_->token);
    if (!protocol) {
      refuse(protocol.error());
      return;
    }
    if (shared_->context->hub->ClientCount() >= shared_->maxClients) {
      log::Print(log::Level::Error, "websocket handshake refused: too many connections");
      answer(503, std::string(StatusText(503)), true);
      return;
    }
    // The accepting answer names the one subprotocol that carried the token.
    req.set(http::field::sec_websocket_protocol, *protocol);
    // The connection now belongs to the client; an accepted handshake is
    // logged once the 101 is out, as an answer the server did not write
    // itself; a refusal by the WebSocket layer with its real status.
    auto self = shared_from_this();
    StartClient(std::move(stream_), std::move(req), shared_->context, [self](HandshakeOutcome outcome) {
      if (outcome) {
        self->logRequest(0, 0);
        return;
      }
      log::Print(log::Level::Error, outcome.error().error);
      self->logRequest(outcome.error().status, outcome.error().bodyBytes);
    });
  }

  // Every answer written here carries the no-cache headers.
  void answer(int status, std::string body, bool handshakeRefusal) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    for (auto [name, value] : kNoCacheHeaders) res->set(name, value);
    if (status != 500) {
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->set("X-Content-Type-Options", "nosniff");
    }
    if (handshakeRefusal) res->set("Sec-Websocket-Version", "13");
    res->keep_alive(keepAlive_);
    res->body() = std::move(body);
    res->prepare_payload();
    if (status != 500) logRequest(status, res->body().size());
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || res->need_eof()) {
        self->closeQuietly();
        return;
      }
      self->readRequest();
    });
  }

  void logRequest(int status, std::size_t bytes) {
    record_.when = std::chrono::system_clock::now();
    record_.status = status;
    record_.bodyBytes = bytes;
    record_.took = std::chrono::steady_clock::now() - started_;
    shared_->requestLog->Write(RequestLogLine(record_));
  }

  void closeQuietly() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const Shared> shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_;
  std::string lastConnection_;
  bool keepAlive_ = true;
  RequestRecord record_;
  std::chrono::steady_clock::time_point started_;
  std::list<std::weak_ptr<HttpSession>>::iterator pendingAt_;
  bool inPending_ = false;
};

bool isTemporaryAcceptError(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted || ec.value() == ENFILE;
}

}  // namespace

struct Server::Impl {
  ServerOptions options;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  std::shared_ptr<BridgeContext> context = std::make_shared<BridgeContext>();
  std::shared_ptr<Shared> shared;  // changed only before Run (the port, by Listen)
  std::unique_ptr<FanIn> fanIn;
  std::string acceptError;  // set once, when accepting fails for good
  std::atomic<bool> stopped{false};
  std::chrono::milliseconds retryDelay{5};

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || stopped) return;
      if (ec && isTemporaryAcceptError(ec)) {
        // Too many open files and the like pass; try again shortly.
        retryDelay = std::min(retryDelay * 2, std::chrono::milliseconds(1000));
        retry.expires_after(retryDelay);
        retry.async_wait([this](beast::error_code) { accept(); });
        return;
      }
      if (ec) {
        acceptError =
            "accept tcp " + options.address + ":" + std::to_string(options.port) + ": " + ec.message();
        io.stop();
        return;
      }
      retryDelay = std::chrono::milliseconds(5);
      beast::error_code ignored;
      platform::KeepFromChildProcesses(socket.native_handle());
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), shared)->run();
      accept();
    });
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  auto& o = impl_->options;
  if (!o.queues) o.queues = &records::Queues();
  if (!o.agent) o.agent = LinkPort(rpc::DefaultLink());
  Impl* impl = impl_.get();
  impl->context->hub =
      std::make_shared<Hub>([impl](std::function<void()> f) { net::post(impl->io, std::move(f)); });
  impl->context->agent = o.agent;
  impl->context->switches = std::make_shared<SwitchOrder>(impl->context->hub, o.agent);
  impl->context->settings = o.client;
  auto shared = std::make_shared<Shared>();
  shared->context = impl->context;
  shared->extraRoutes = o.extraRoutes;
  shared->token = o.token.empty() ? GenerateBridgeToken() : o.token;
  shared->requestLog = std::make_shared<log::LineWriter>(
      o.requestLogFd,
      [](std::uint64_t n) {
        return "request log: " + std::to_string(n) + " lines dropped: the output did not keep up\n";
      },
      log::LineWriter::kDefaultCapacity, "request-log");
  shared->requestTimeLimit = o.requestTimeLimit;
  shared->maxClients = o.maxClients;
  shared->pending->limit = std::max<std::size_t>(1, o.maxPendingConnections);
  impl->shared = std::move(shared);
}

Server::~Server() {
  Stop();
  impl_->fanIn.reset();
  // Command tasks are told to stop and joined; one inside an agent call
  // returns when the call does, at the latest at its deadline.
  impl_->context->commands->StopAndJoin();
  // The clients' timers belong to the network thread's context, which goes
  // away with the Impl: let go of them first.
  impl_->context->hub->Clear();
  impl_->shared->requestLog->Flush();
}

text::Status Server::Listen() {
  auto& o = impl_->options;
  std::string where = "listen tcp " + o.address + ":" + std::to_string(o.port) + ": ";
  beast::error_code ec;
  auto address = net::ip::make_address(o.address, ec);
  if (ec) return text::Fail(where + ec.message());
  tcp::endpoint endpoint(address, o.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return text::Fail(where + "socket: " + ec.message());
  platform::KeepFromChildProcesses(acceptor.native_handle());
  ClaimListenPort(acceptor, ec);
  acceptor.bind(endpoint, ec);
  if (ec) {
    acceptor.close();
    return text::Fail(where + "bind: " + ec.message());
  }
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close();
    return text::Fail(where + "listen: " + ec.message());
  }
  impl_->shared->port = Port();
  return {};
}

unsigned short Server::Port() const {
  beast::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

text::Status Server::Run() {
  auto switches = impl_->context->switches;
  impl_->fanIn = std::make_unique<FanIn>(
      *impl_->options.queues,
      [switches](EnvelopeBatch& run, const std::stop_token& stop) { return switches->HandOff(run, stop); },
      impl_->options.fanIn);
  impl_->accept();
  platform::NameThread("bridge-io");
  impl_->io.run();
  if (!impl_->acceptError.empty()) return text::Fail(impl_->acceptError);
  return {};
}

void Server::Stop() {
  if (impl_->stopped.exchange(true)) return;
  impl_->context->hub->Stop();
  impl_->io.stop();
}

std::size_t Server::ClientCount() {
  auto answer = std::make_shared<std::promise<std::size_t>>();
  auto future = answer->get_future();
  net::post(impl_->io, [hub = impl_->context->hub, answer] { answer->set_value(hub->ClientCount()); });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return 0;
  return future.get();
}

void RaiseOpenFileLimit() {
#ifdef RLIMIT_NOFILE
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

std::size_t Server::CommandsRunning() {
  return impl_->context->commands->Running();
}

text::Status Serve(std::string token) {
  RaiseOpenFileLimit();
#ifdef __GLIBC__
  // Large envelopes (log chunks of up to 4 MiB, shared by every client's
  // queue) come from their own mappings and go back to the system when the
  // last client lets go of them; a fixed threshold also stops glibc from
  // raising it after the first such block is freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  ServerOptions options;
  options.token = std::move(token);
  Server server(std::move(options));
  if (text::Status listening = server.Listen(); !listening.ok()) return listening;
  return server.Run();
}

}  // namespace orvane::web
