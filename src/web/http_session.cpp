#include "web/http_session.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/stacktrace.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <sstream>

#include "log/logger.h"
#include "web/bridge_token.h"
#include "web/client.h"
#include "web/http_pipeline.h"

namespace orvane::web {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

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

}  // namespace

// One plain HTTP connection: read a request, run it through recovery,
// request log and no-cache, route it; keep-alive until the peer leaves or
// the connection becomes a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<const SessionShared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {
    beast::error_code ec;
    auto endpoint = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  }

  void Run() { ReadRequest(); }

  // Ends an unfinished request to make room for a newer connection.
  void Evict() { CloseQuietly(); }

 private:
  void ReadRequest() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    // The whole request, head and body, must arrive within the time limit.
    stream_.expires_after(shared_->requestTimeLimit);
    EnterPending();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->LeavePending();
                       if (ec) {
                         self->CloseQuietly();
                         return;
                       }
                       self->stream_.expires_never();
                       // A large request once must not keep its memory while the connection lives.
                       if (self->buffer_.capacity() > std::size_t{64} * 1024) self->buffer_.shrink_to_fit();
                       self->Handle(self->parser_->release());
                     });
  }

  // At most `limit` connections wait for a request: a new one pushes out the
  // oldest, so idle or trickling connections never keep a real client out.
  void EnterPending() {
    auto& set = *shared_->pending;
    while (set.sessions.size() >= set.limit) {
      auto oldest = set.sessions.front().lock();
      set.sessions.pop_front();
      if (oldest) {
        oldest->inPending_ = false;
        oldest->Evict();
      }
    }
    set.sessions.push_back(weak_from_this());
    pendingAt_ = std::prev(set.sessions.end());
    inPending_ = true;
  }

  void LeavePending() {
    if (!inPending_) return;
    shared_->pending->sessions.erase(pendingAt_);
    inPending_ = false;
  }

  void Handle(HttpRequest req) {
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
      Route(std::move(req));
    } catch (const std::exception& e) {
      Recover(e.what());
    } catch (...) {
      Recover("unknown fault");
    }
  }

  void Recover(const std::string& what) {
    LogRequest(0, 0);  // the handling ended without an answer
    std::ostringstream trace;
    trace << "panic: " << what << "\n" << boost::stacktrace::stacktrace();
    log::Default().WriteRaw(trace.str());
    if (lastConnection_ == "Upgrade") {
      CloseQuietly();
      return;
    }
    Answer(500, "", false);
  }

  void Route(HttpRequest req) {
    lastConnection_ = std::string(req[http::field::connection]);
    keepAlive_ = req.keep_alive();
    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find('?'));
    // Before anything else: a request not addressed to the bridge by its
    // loop-back name (a rebound name of some web page) gets nothing.
    if (auto host = CheckHost(req.count(http::field::host), req[http::field::host], shared_->port); !host) {
      log::Print(log::Level::Error, host.error().error);
      Answer(host.error().status, std::string(StatusText(host.error().status)), path == "/ws");
      return;
    }
    if (path == "/ws") {
      Upgrade(std::move(req));
      return;
    }
    if (auto it = shared_->extraRoutes.find(std::string(path)); it != shared_->extraRoutes.end()) {
      auto [status, body] = it->second();
      Answer(status, body, false);
      return;
    }
    Answer(404, std::string(kNotFoundBody), false);
  }

  void Upgrade(HttpRequest req) {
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
      Answer(refusal.status, std::string(StatusText(refusal.status)), true);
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
      Answer(503, std::string(StatusText(503)), true);
      return;
    }
    // The accepting answer names the one subprotocol that carried the token.
    req.set(http::field::sec_websocket_protocol, *protocol);
    // The connection now belongs to the client; an accepted handshake is
    // logged once the 101 is out, as an answer the server did not write
    // itself; a refusal by the WebSocket layer with its real status.
    auto self = shared_from_this();
    StartClient(std::move(stream_), std::move(req), shared_->context,
                [self](const HandshakeOutcome& outcome) {
                  if (outcome) {
                    self->LogRequest(0, 0);
                    return;
                  }
                  log::Print(log::Level::Error, outcome.error().error);
                  self->LogRequest(outcome.error().status, outcome.error().bodyBytes);
                });
  }

  // Every answer written here carries the no-cache headers.
  void Answer(int status, std::string body, bool handshakeRefusal) {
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
    if (status != 500) LogRequest(status, res->body().size());
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || res->need_eof()) {
        self->CloseQuietly();
        return;
      }
      self->ReadRequest();
    });
  }

  void LogRequest(int status, std::size_t bytes) {
    record_.when = std::chrono::system_clock::now();
    record_.status = status;
    record_.bodyBytes = bytes;
    record_.took = std::chrono::steady_clock::now() - started_;
    shared_->requestLog->Write(RequestLogLine(record_));
  }

  void CloseQuietly() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const SessionShared> shared_;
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

void StartHttpSession(tcp::socket&& socket, std::shared_ptr<const SessionShared> shared) {
  std::make_shared<HttpSession>(std::move(socket), std::move(shared))->Run();
}

}  // namespace orvane::web
