// The bridge's HTTP side against a real server: handshake answers and their
// headers, the router, recovery, and the request log.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <thread>

#include "web/bridge_fixture.h"
#include "web/http_pipeline.h"
#include "web/raw_conn.h"
#include "web/ws_client.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

const char* kNoCacheLines[] = {
    "Expires: Thu, 01 Jan 1970 00:00:00 GMT",
    "Cache-Control: no-cache, no-store, no-transform, must-revalidate, private, max-age=0",
    "Pragma: no-cache",
    "X-Accel-Expires: 0",
};

std::string LastLine(const std::string& text) {
  if (text.empty()) return {};
  std::size_t end = text.size() - 1;
  std::size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

class HandshakeTest : public BridgeTest {};

// The Host line the bridge accepts in these tests (its listening port).
std::string HostLine(unsigned short port) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

TEST_F(HandshakeTest, RefusedHandshakesAreAnsweredWithStatusTextAndLogged) {
  StartServer();
  const std::string host = HostLine(port);
  struct Case {
    std::string name, request;
    int status;
    std::string logged;
  };
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string up = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  std::vector<Case> cases = {
      {"plain GET", "GET /ws HTTP/1.1\r\n" + host + "\r\n", 400, "'upgrade' token not found"},
      {"no Upgrade header", "GET /ws HTTP/1.1\r\n" + host + "Connection: Upgrade\r\n" + key + "\r\n", 400,
       "'websocket' token not found"},
      {"POST", "POST /ws HTTP/1.1\r\n" + host + "Content-Length: 0\r\n" + up + key + "\r\n", 405,
       "request method is not GET"},
      {"version 8",
       "GET /ws HTTP/1.1\r\n" + host +
           "Connection: Upgrade\r\nUpgrade: websocket\r\n"
           "Sec-WebSocket-Version: 8\r\n" +
           key + "\r\n",
       400, "version 13 not found"},
      {"foreign origin",
       "GET /ws HTTP/1.1\r\n" + host + "" + up + key + "Origin: http://evil.example\r\n\r\n", 403,
       "origin not allowed: http://evil.example"},
      {"malformed key", "GET /ws HTTP/1.1\r\n" + host + "" + up + "Sec-WebSocket-Key: short\r\n\r\n", 400,
       "Sec-WebSocket-Key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(port);
    ASSERT_TRUE(conn.Send(c.request));
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, std::string(web::StatusText(c.status)));
    EXPECT_TRUE(answer->Has("Sec-Websocket-Version: 13")) << answer->head;
    for (const char* line : kNoCacheLines) EXPECT_TRUE(answer->Has(line)) << line;
    EXPECT_TRUE(WaitUntil([&] { return logFile.Text().find(c.logged) != std::string::npos; }, kEventually))
        << logFile.Text();
    std::string method = c.name == "POST" ? "POST" : "GET";
    std::regex line("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \"" + method +
                    " http://127\\.0\\.0\\.1:" + std::to_string(port) +
                    "/ws HTTP/1\\.1\" from 127\\.0\\.0\\.1:\\d+ - " + std::to_string(c.status) + " " +
                    std::to_string(answer->body.size()) + "B in [0-9.]+(ns|µs|ms|s)$");
    EXPECT_TRUE(std::regex_match(LastLine(requestLog.Text()), line)) << requestLog.Text();
  }
  // One error line per refusal, and no client was ever created.
  EXPECT_EQ(CountOf(logFile.Text(), "level=error"), cases.size());
  EXPECT_EQ(server->ClientCount(), 0u);
}

// Requests that only a WebSocket layer would notice are refused like every
// other handshake: status text, no-cache headers, the version header, and the
// real status in the request log.
TEST_F(HandshakeTest, HandshakesTheWebSocketLayerWouldRefuseGetTheServersAnswer) {
  StartServer();
  const std::string host = HostLine(port);
  const std::string requestLine = "\"GET http://127\\.0\\.0\\.1:" + std::to_string(port) + "/ws HTTP/1\\.1\"";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string up = "Connection: Upgrade\r\nUpgrade: websocket\r\n";
  struct Case {
    std::string name, request, logged, requestLine;
  };
  std::vector<Case> cases = {
      {"HTTP/1.0", "GET /ws HTTP/1.0\r\n" + host + "" + up + "Sec-WebSocket-Version: 13\r\n" + key + "\r\n",
       "HTTP/1.1 required", "\"GET http://127\\.0\\.0\\.1:" + std::to_string(port) + "/ws HTTP/1\\.0\""},
      {"no Host", "GET /ws HTTP/1.1\r\n" + up + "Sec-WebSocket-Version: 13\r\n" + key + "\r\n",
       "'Host' header missing", "\"GET http:///ws HTTP/1\\.1\""},
      {"two versions",
       "GET /ws HTTP/1.1\r\n" + host + "" + up + "Sec-WebSocket-Version: 13, 8\r\n" + key + "\r\n",
       "version 13 not found", requestLine},
      {"version twice",
       "GET /ws HTTP/1.1\r\n" + host + "" + up + "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Version: 8\r\n" +
           key + "\r\n",
       "version 13 not found", requestLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(port);
    ASSERT_TRUE(conn.Send(c.request));
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, "Bad Request");
    EXPECT_TRUE(answer->Has("Sec-Websocket-Version: 13")) << answer->head;
    for (const char* line : kNoCacheLines) EXPECT_TRUE(answer->Has(line)) << line;
    EXPECT_TRUE(WaitUntil([&] { return logFile.Text().find(c.logged) != std::string::npos; }, kEventually))
        << logFile.Text();
    std::regex line("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} " + c.requestLine +
                    " from 127\\.0\\.0\\.1:\\d+ - 400 11B in [0-9.]+(ns|µs|ms|s)$");
    EXPECT_TRUE(std::regex_match(LastLine(requestLog.Text()), line)) << requestLog.Text();
  }
  EXPECT_EQ(CountOf(requestLog.Text(), " - 000 0B"), 0u) << requestLog.Text();
  EXPECT_EQ(server->ClientCount(), 0u);
}

TEST_F(HandshakeTest, NoOriginAndTheWindowOriginAreAccepted) {
  StartServer();
  for (std::string origin : {"", "orvane://localhost"}) {
    SCOPED_TRACE(origin);
    std::string error;
    auto client = WsClient::Connect(port, origin, error);
    ASSERT_TRUE(client) << error;
    EXPECT_TRUE(WaitForClients(1));
    client->Close(1001);
    EXPECT_TRUE(WaitForClients(0));
  }
  // An accepted upgrade is logged without a status or body bytes.
  std::regex line(
      "^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \"GET http://127\\.0\\.0\\.1:" + std::to_string(port) +
      "/ws HTTP/1\\.1\" from 127\\.0\\.0\\.1:\\d+ - 000 0B in [0-9.]+(ns|µs|ms|s)$");
  std::string text = requestLog.Text();
  EXPECT_EQ(CountOf(text, " - 000 0B in "), 2u) << text;
  EXPECT_TRUE(std::regex_match(LastLine(text), line)) << text;
  EXPECT_EQ(CountOf(logFile.Text(), "level=error"), 0u) << logFile.Text();
}

TEST_F(HandshakeTest, TheAcceptedAnswerCarriesOnlyHandshakeHeaders) {
  StartServer();
  RawConn conn(port);
  auto answer = conn.Upgrade("Origin: orvane://localhost\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 101);
  EXPECT_TRUE(answer->Has("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")) << answer->head;
  EXPECT_FALSE(answer->Has("Pragma: no-cache"));
  EXPECT_EQ(answer->head.find("Boost"), std::string::npos) << answer->head;
  // Only the subprotocol that carried the token (a browser requires it).
  EXPECT_TRUE(answer->Has("Sec-WebSocket-Protocol: orvane." + FixtureToken())) << answer->head;
  EXPECT_EQ(answer->head.find("Sec-WebSocket-Extensions"), std::string::npos);
}

TEST_F(HandshakeTest, OtherPathsAre404WithNoCacheHeaders) {
  StartServer();
  RawConn conn(port);
  for (std::string path : {"/", "/index.html", "/ws/extra"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(
        conn.Send("GET " + path + " HTTP/1.1\r\n" + conn.HostLine() + "If-None-Match: \"x\"\r\n\r\n"));
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(answer->body, "404 page not found\n");
    for (const char* line : kNoCacheLines) EXPECT_TRUE(answer->Has(line)) << line;
    EXPECT_NE(requestLog.Text().find("\"GET http://127.0.0.1:" + std::to_string(port) + path +
                                     " HTTP/1.1\" from 127.0.0.1:"),
              std::string::npos);
  }
  EXPECT_EQ(CountOf(requestLog.Text(), " - 404 19B in "), 3u) << requestLog.Text();
}

// Every request must name the bridge by its loop-back address and listening
// port; anything else (a web page's own name rebound to 127.0.0.1, another
// port, no Host) is refused before the route, the token or the origin is
// looked at, and logged with the peer's bytes escaped.
TEST_F(HandshakeTest, RequestsNotAddressedToTheBridgeAreRefusedFirst) {
  auto options = Options();
  options.extraRoutes["/page"] = [] { return std::pair<int, std::string>{200, "page"}; };
  StartServer(std::move(options));
  const std::string p = std::to_string(port);
  const std::string other = std::to_string(port == 65535 ? 1 : port + 1);
  const std::string handshake =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: orvane://localhost\r\n" +
      TokenHeader();
  struct Case {
    std::string hostLines;  // header lines naming the host
    int page;               // the status of GET /page
    std::string logged;     // the request log's "http://<host>" part, escaped
  };
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:" + p + "\r\n", 200, "127.0.0.1:" + p},
      {"Host: localhost:" + p + "\r\n", 200, "localhost:" + p},
      {"Host: LocalHost:" + p + "\r\n", 200, "LocalHost:" + p},
      {"Host: evil.example:" + p + "\r\n", 421, "evil.example:" + p},
      {"Host: 127.0.0.1\r\n", 421, "127.0.0.1"},
      {"Host: localhost\r\n", 421, "localhost"},
      {"Host: 127.0.0.1:" + other + "\r\n", 421, "127.0.0.1:" + other},
      {"Host: 127.0.0.2:" + p + "\r\n", 421, "127.0.0.2:" + p},
      {"Host: localhost.:" + p + "\r\n", 421, "localhost.:" + p},
      {"Host: [::1]:" + p + "\r\n", 421, "[::1]:" + p},
      {"Host: x.127.0.0.1:" + p + "\r\n", 421, "x.127.0.0.1:" + p},
      {"Host: 127.0.0.1:" + p + "0\r\n", 421, "127.0.0.1:" + p + "0"},
      {"Host: 127.0.0.1:" + p + "@evil.example\r\n", 421, "127.0.0.1:" + p + "@evil.example"},
      {"Host: \xe2\x80\xae"
       "evil\xc2\x9b:" +
           p + "\r\n",
       421, "\\u202eevil\\u009b:" + p},
      {"", 400, ""},
      {"Host: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n", 400, "127.0.0.1:" + p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostLines);
    const int ws = c.page == 200 ? 101 : c.page;
    const std::size_t errorsBefore = CountOf(logFile.Text(), "level=error");
    for (const std::string& path : {std::string("/page"), std::string("/ws")}) {
      SCOPED_TRACE(path);
      RawConn conn(port);
      ASSERT_TRUE(conn.Send("GET " + path + " HTTP/1.1\r\n" + c.hostLines + (path == "/ws" ? handshake : "") +
                            "\r\n"));
      auto answer = conn.ReadAnswer();
      ASSERT_TRUE(answer);
      const int expected = path == "/ws" ? ws : c.page;
      EXPECT_EQ(answer->status, expected) << answer->head;
      if (expected != 200 && expected != 101) {
        EXPECT_EQ(answer->body, std::string(web::StatusText(expected)));
        for (const char* line : kNoCacheLines) EXPECT_TRUE(answer->Has(line)) << line;
      }
      const std::string status = expected == 101 ? "000" : std::to_string(expected);
      const std::string logged = "\"GET http://" + c.logged + path + " HTTP/1.1\" from 127.0.0.1:";
      EXPECT_TRUE(WaitUntil(
          [&] {
            std::string last = LastLine(requestLog.Text());
            return last.find(logged) != std::string::npos &&
                   last.find(" - " + status + " ") != std::string::npos;
          },
          2s))
          << requestLog.Text();
    }
    // A refused Host is logged once per request, never the token or origin.
    if (c.page != 200) {
      EXPECT_TRUE(
          WaitUntil([&] { return CountOf(logFile.Text(), "level=error") == errorsBefore + 2; }, kEventually))
          << logFile.Text();
      EXPECT_EQ(CountOf(logFile.Text(), "msg=\"request refused: "), CountOf(logFile.Text(), "level=error"));
    }
    EXPECT_TRUE(WaitForClients(0));
  }
  // The escaped text in the main log too: no control reaches its output.
  EXPECT_NE(logFile.Text().find("Host \\\"\\u202eevil\\u009b:" + p + "\\\" is not the bridge's address"),
            std::string::npos)
      << logFile.Text();
}

// The peer's bytes in method, Host and target reach the request log escaped.
TEST_F(HandshakeTest, TheRequestLogEscapesWhatThePeerSent) {
  StartServer();
  const std::string p = std::to_string(port);
  const std::pair<std::string, std::string> cases[] = {
      {"/a\xc2\x9b"
       "31m",
       "/a\\u009b31m"},
      {"/x\xe2\x80\xae"
       "txt.exe",
       "/x\\u202etxt.exe"},
      {"/l\xe2\x80\xa8"
       "ine",
       "/l\\u2028ine"},
      {"/bad\xff", "/bad\\xff"},
      {"/\xe4\xb8\xad", "/\xe4\xb8\xad"},
  };
  for (const auto& [target, loggedAs] : cases) {
    const std::string& logged = loggedAs;  // clang 14 cannot capture a structured binding
    SCOPED_TRACE(logged);
    RawConn conn(port);
    ASSERT_TRUE(conn.Send("GET " + target + " HTTP/1.1\r\n" + conn.HostLine() + "\r\n"));
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_TRUE(WaitUntil(
        [&] {
          return LastLine(requestLog.Text())
                     .find("\"GET http://127.0.0.1:" + p + logged + " HTTP/1.1\" from ") != std::string::npos;
        },
        kEventually))
        << requestLog.Text();
  }
  // A Host that is refused is escaped the same way.
  RawConn conn(port);
  ASSERT_TRUE(
      conn.Send("GET / HTTP/1.1\r\nHost: \xc2\x85"
                "evil\r\n\r\n"));
  auto answer = conn.ReadAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 421);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return LastLine(requestLog.Text()).find("\"GET http://\\u0085evil/ HTTP/1.1\"") != std::string::npos;
      },
      2s))
      << requestLog.Text();
}

TEST_F(HandshakeTest, AFaultInAHandlerIsRecoveredAndTheServerGoesOn) {
  auto options = Options();
  options.extraRoutes["/fault"] = []() -> std::pair<int, std::string> {
    throw std::runtime_error("handler broke");
  };
  // The trace goes to the log's output (standard error in the program), in
  // order with its lines; here that is the captured log file.
  StartServer(std::move(options));
  {
    RawConn conn(port);
    conn.Send("GET /fault HTTP/1.1\r\n" + conn.HostLine() + "\r\n");
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, "");
    EXPECT_TRUE(answer->Has("Pragma: no-cache"));
  }
  {
    // A request that asked for an upgrade gets no answer at all.
    RawConn conn(port);
    conn.Send("GET /fault HTTP/1.1\r\n" + conn.HostLine() + "Connection: Upgrade\r\n\r\n");
    EXPECT_FALSE(conn.ReadAnswer(2s));
    EXPECT_TRUE(conn.eof());
  }
  {
    RawConn conn(port);
    conn.Send("GET /after HTTP/1.1\r\n" + conn.HostLine() + "\r\n");
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
  EXPECT_EQ(CountOf(logFile.Text(), "panic: handler broke"), 2u) << logFile.Text();
}

// A pipe that nobody reads, already full: every write to it blocks.
struct BlockedPipe {
  int fds[2] = {-1, -1};
  BlockedPipe() {
    if (::pipe(fds) != 0) return;
    int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    std::string fill(65536, 'f');
    while (::write(fds[1], fill.data(), fill.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, flags);
  }
  ~BlockedPipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Reads what is there (and what comes) until `until` is found or time is up.
  std::string DrainUntil(const std::string& until, std::chrono::milliseconds limit) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    int flags = ::fcntl(fds[0], F_GETFL);
    ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    char buf[65536];
    while (std::chrono::steady_clock::now() < end && out.find(until) == std::string::npos) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return out;
  }
};

// Standard output (request log) and standard error (log) stalled, as with a
// paused terminal: the bridge goes on serving; what did not fit is dropped
// and counted once the output moves again.
TEST_F(HandshakeTest, BlockedOutputsNeverStopTheBridge) {
  // As in the program (app::PrepareProcess): a writer still stalled on a
  // pipe when the test closes it at the end gets EPIPE, not a signal that
  // ends the whole suite.
  std::signal(SIGPIPE, SIG_IGN);
  BlockedPipe out, err;
  auto options = Options();
  options.requestLogFd = out.fds[1];
  log::Default().SetOutput(err.fds[1]);
  StartServer(std::move(options));
  // Far more lines than either hand-off holds (1 MiB each): request-log
  // lines for 404s, and error lines for frames that are not envelopes.
  RawConn ws(port);
  ASSERT_EQ(ws.Upgrade()->status, 101);
  std::atomic<bool> done{false};
  std::thread requests([&] {
    RawConn conn(port);
    std::string batch;
    for (int i = 0; i < 100; ++i) batch += "GET /nothing-here HTTP/1.1\r\n" + conn.HostLine() + "\r\n";
    for (int round = 0; round < 150; ++round) {
      if (!conn.Send(batch)) return;
      for (int i = 0; i < 100; ++i) {
        if (!conn.ReadAnswer(30s)) return;
      }
      for (int i = 0; i < 100; ++i) ws.SendFrame(1, "not an envelope " + std::to_string(round * 100 + i));
    }
    done = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 120s));
  requests.join();
  // Clients still connect and get their envelopes.
  std::string error;
  auto client = WsClient::Connect(port, "", error);
  ASSERT_TRUE(client) << error;
  queues.logs.push(LogChunk("through"));
  auto m = client->ReadCommand("log", 10s);
  ASSERT_TRUE(m);
  EXPECT_EQ(ParseEnvelope(*m).data, "through");

  // The readers come back: the next line of each output is preceded by the
  // count of what was dropped.
  std::string outText, errText;
  std::atomic<bool> drained{false};
  std::thread drainOut(
      [&] { outText = out.DrainUntil("http://127.0.0.1:" + std::to_string(port) + "/the-last-one", 60s); });
  std::thread drainErr([&] { errText = err.DrainUntil("the-last-one.example", 60s); });
  // A line and a log line now and then until both have come through (the
  // writers first finish their stalled writes; what they refuse meanwhile
  // is counted too).
  std::thread triggers([&] {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (!drained && std::chrono::steady_clock::now() < until) {
      {
        RawConn conn(port);
        conn.Send("GET /the-last-one HTTP/1.1\r\n" + conn.HostLine() + "\r\n");
        conn.ReadAnswer();
      }
      {
        RawConn refused(port);
        refused.Upgrade("Origin: http://the-last-one.example\r\n");
      }
      std::this_thread::sleep_for(200ms);
    }
  });
  drainOut.join();
  drainErr.join();
  drained = true;
  triggers.join();
  std::smatch found;
  EXPECT_TRUE(std::regex_search(
      outText, found, std::regex("request log: (\\d+) lines dropped: the output did not keep up\n")))
      << outText.substr(outText.size() > 500 ? outText.size() - 500 : 0);
  EXPECT_LT(outText.find("lines dropped"), outText.find("/the-last-one"));
  EXPECT_TRUE(std::regex_search(
      errText, found,
      std::regex("level=error msg=\"(\\d+) log lines dropped: the log output did not keep up\"\n")))
      << errText.substr(errText.size() > 500 ? errText.size() - 500 : 0);
  EXPECT_LT(errText.find("log lines dropped"), errText.find("the-last-one.example"));
  log::Default().SetOutput(logFile.fd());
  // The server's request-log writer still writes to the pipe (the last
  // triggers' lines): it goes, and its writer flushes, before the pipe is
  // closed under it.
  StopServer();
}

TEST_F(HandshakeTest, ListeningOnATakenPortFailsWithTheErrorText) {
  StartServer();
  auto options = Options();
  options.port = port;
  web::Server second(std::move(options));
  auto listening = second.Listen();
  ASSERT_FALSE(listening.ok());
  EXPECT_EQ(listening.error(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: Address already in use");
}

TEST_F(HandshakeTest, TheServerListensOnLoopbackOnly) {
  StartServer();
  // The listening socket is bound to 127.0.0.1, so another address of this
  // host (127.0.0.2 stands in for one) is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(0x7F000002);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

}  // namespace
}  // namespace orvane::testing
