// The bridge's HTTP side against a real server: handshake answers and their
// headers, the router, recovery, and the request log.
#include <gtest/gtest.h>

#include <regex>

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
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

class HandshakeTest : public BridgeTest {};

TEST_F(HandshakeTest, RefusedHandshakesAreAnsweredWithStatusTextAndLogged) {
  StartServer();
  struct Case {
    std::string name, request;
    int status;
    std::string logged;
  };
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string up = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  std::vector<Case> cases = {
      {"plain GET", "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "'upgrade' token not found"},
      {"no Upgrade header", "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n" + key + "\r\n", 400,
       "'websocket' token not found"},
      {"POST", "POST /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" + up + key + "\r\n", 405,
       "request method is not GET"},
      {"version 8",
       "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Version: 8\r\n" + key + "\r\n",
       400, "version 13 not found"},
      {"foreign origin", "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n" + up + key + "Origin: http://evil.example\r\n\r\n",
       403, "origin not allowed: http://evil.example"},
      {"malformed key", "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n" + up + "Sec-WebSocket-Key: short\r\n\r\n", 400,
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
    EXPECT_TRUE(WaitUntil([&] { return logFile.Text().find(c.logged) != std::string::npos; }, 2s))
        << logFile.Text();
    std::string method = c.name == "POST" ? "POST" : "GET";
    std::regex line("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \"" + method +
                    " http://127\\.0\\.0\\.1/ws HTTP/1\\.1\" from 127\\.0\\.0\\.1:\\d+ - " + std::to_string(c.status) +
                    " " + std::to_string(answer->body.size()) + "B in [0-9.]+(ns|µs|ms|s)$");
    EXPECT_TRUE(std::regex_match(LastLine(requestLog.Text()), line)) << requestLog.Text();
  }
  // One error line per refusal, and no client was ever created.
  EXPECT_EQ(CountOf(logFile.Text(), "level=error"), cases.size());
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
  std::regex line("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \"GET http://127\\.0\\.0\\.1:" + std::to_string(port) +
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
    ASSERT_TRUE(conn.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:20730\r\nIf-None-Match: \"x\"\r\n\r\n"));
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(answer->body, "404 page not found\n");
    for (const char* line : kNoCacheLines) EXPECT_TRUE(answer->Has(line)) << line;
    EXPECT_NE(requestLog.Text().find("\"GET http://127.0.0.1:20730" + path + " HTTP/1.1\" from 127.0.0.1:"),
              std::string::npos);
  }
  EXPECT_EQ(CountOf(requestLog.Text(), " - 404 19B in "), 3u) << requestLog.Text();
}

TEST_F(HandshakeTest, AFaultInAHandlerIsRecoveredAndTheServerGoesOn) {
  auto options = Options();
  options.extraRoutes["/fault"] = []() -> std::pair<int, std::string> { throw std::runtime_error("handler broke"); };
  // The trace goes to standard error: catch it in a file for the test.
  CapturedFile errors("stderr");
  int saved = ::dup(2);
  ::dup2(errors.fd(), 2);
  StartServer(std::move(options));
  {
    RawConn conn(port);
    conn.Send("GET /fault HTTP/1.1\r\nHost: h\r\n\r\n");
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, "");
    EXPECT_TRUE(answer->Has("Pragma: no-cache"));
  }
  {
    // A request that asked for an upgrade gets no answer at all.
    RawConn conn(port);
    conn.Send("GET /fault HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\n\r\n");
    EXPECT_FALSE(conn.ReadAnswer(2s));
    EXPECT_TRUE(conn.eof());
  }
  {
    RawConn conn(port);
    conn.Send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n");
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_EQ(CountOf(errors.Text(), "panic: handler broke"), 2u) << errors.Text();
}

TEST_F(HandshakeTest, ListeningOnATakenPortFailsWithTheErrorText) {
  StartServer();
  auto options = Options();
  options.port = port;
  web::Server second(std::move(options));
  auto error = second.Listen();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: Address already in use");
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
