// The bridge as a private channel: only a handshake that presents the
// per-start token (as the subprotocol "orvane.<token>") is accepted, on top
// of the Origin rule; tests and tools get the token from the owner-only file
// of the running program (the page's tree: window/bridge_token_tree.test.cpp).
#include "web/bridge_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include "support/gui_session.h"
#include "web/bridge_fixture.h"
#include "web/raw_conn.h"
#include "web/ws_client.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(BridgeToken, TokensAreLongRandomAndHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string t = web::GenerateBridgeToken();
    EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{64}"))) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(BridgeToken, OnlyAnOfferCarryingExactlyTheTokenMatches) {
  const std::string t = "00112233445566778899aabbccddeeff";
  struct Case {
    std::string offered;
    std::optional<std::string> match;
  };
  for (const Case& c : std::vector<Case>{
           {"", std::nullopt},
           {"orvane." + t, "orvane." + t},
           {"chat, orvane." + t, "orvane." + t},
           {"  orvane." + t + "  ,chat", "orvane." + t},
           {"orvane.x, orvane." + t, "orvane." + t},
           {"orvane.", std::nullopt},
           {t, std::nullopt},
           {"ORVANE." + t, std::nullopt},
           {"orvane." + t + "0", std::nullopt},
           {"orvane." + t.substr(1), std::nullopt},
           {"orvane." + t.substr(0, 31) + "e", std::nullopt},
       }) {
    SCOPED_TRACE(c.offered);
    EXPECT_EQ(web::MatchingBridgeProtocol(c.offered, t), c.match);
    auto checked = web::CheckBridgeToken(c.offered, t);
    EXPECT_EQ(checked.ok(), c.match.has_value());
    if (checked) {
      EXPECT_EQ(*checked, *c.match);
    } else {
      EXPECT_EQ(checked.error().status, 403);
      EXPECT_EQ(checked.error().error.find(t), std::string::npos) << "the token would be logged";
    }
  }
  // No expected token: nothing is accepted, not even an empty offer.
  EXPECT_FALSE(web::CheckBridgeToken("orvane.", ""));
  EXPECT_TRUE(web::TokensEqual(t, t));
  EXPECT_FALSE(web::TokensEqual(t, t.substr(0, 31) + "0"));
  EXPECT_FALSE(web::TokensEqual(t, ""));
}

class TokenHandshake : public BridgeTest {};

// Each case: the header lines sent, the status, and what the error line says.
struct HandshakeCase {
  std::string name, headers;
  int status;
  std::string logged;
};

std::vector<HandshakeCase> HandshakeCases(const std::string& token) {
  const std::string right = TokenHeader(token);
  const std::string wrong = TokenHeader(std::string(token.size(), '0'));
  return {
      {"no token, no Origin", "", 403, "bridge token is missing or wrong"},
      {"no token, window Origin", "Origin: orvane://localhost\r\n", 403, "bridge token is missing or wrong"},
      {"wrong token, window Origin", wrong + "Origin: orvane://localhost\r\n", 403,
       "bridge token is missing or wrong"},
      {"the token without its prefix", "Sec-WebSocket-Protocol: " + token + "\r\n", 403, "bridge token"},
      {"right token, foreign Origin", right + "Origin: http://evil.example\r\n", 403,
       "origin not allowed: http://evil.example"},
      {"right token, no Origin", right, 101, ""},
      {"right token, window Origin", right + "Origin: orvane://localhost\r\n", 101, ""},
  };
}

void CheckHandshakes(unsigned short port, const std::string& token, const std::function<std::string()>& log) {
  for (const HandshakeCase& c : HandshakeCases(token)) {
    SCOPED_TRACE(c.name);
    RawConn conn(port);
    auto answer = conn.Upgrade(c.headers, "GET", "");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->head;
    if (c.status == 101) {
      EXPECT_TRUE(answer->Has("Sec-WebSocket-Protocol: " + web::BridgeProtocol(token))) << answer->head;
    } else {
      EXPECT_EQ(answer->body, "Forbidden");
      EXPECT_TRUE(answer->Has("Sec-Websocket-Version: 13")) << answer->head;
      EXPECT_TRUE(WaitUntil([&] { return log().find(c.logged) != std::string::npos; }, kEventually)) << log();
    }
  }
}

TEST_F(TokenHandshake, OnlyTheTokenOpensTheBridgeAndTheOriginRuleStillHolds) {
  StartServer();
  CheckHandshakes(port, FixtureToken(), [&] { return logFile.Text(); });
  // The accepted ones are real clients that get the hub's envelopes.
  std::string error;
  auto client = WsClient::Connect(port, "", error);
  ASSERT_TRUE(client) << error;
  EXPECT_EQ(client->protocol(), web::BridgeProtocol(FixtureToken()));
  EXPECT_FALSE(WsClient::Connect(port, "", error, std::nullopt));
  EXPECT_NE(error.find("403"), std::string::npos) << error;
  EXPECT_TRUE(WaitForClients(1));
  queues.logs.push(LogChunk("private line"));
  auto got = client->ReadCommand("log");
  ASSERT_TRUE(got);
  EXPECT_EQ(ParseEnvelope(*got).data, "private line");
  // Neither the token nor a wrong one is ever logged or in the request log.
  for (const std::string& text : {logFile.Text(), requestLog.Text()}) {
    EXPECT_EQ(text.find(FixtureToken()), std::string::npos);
    EXPECT_EQ(text.find(std::string(FixtureToken().size(), '0')), std::string::npos);
  }
}

TEST_F(TokenHandshake, AServerGivenNoTokenAcceptsNoHandshake) {
  web::ServerOptions options = Options();
  options.token.clear();  // a secret nobody is told
  StartServer(std::move(options));
  std::string error;
  for (std::string token : {std::string(), std::string("0"), FixtureToken()}) {
    EXPECT_FALSE(WsClient::Connect(port, "", error, token)) << token;
  }
  EXPECT_EQ(server->ClientCount(), 0u);
}

// The real program: its token file and its bridge.
TEST(ProgramToken, TheRunningProgramsBridgeOpensOnlyWithItsFilesToken) {
  const std::string gui = BinaryPath("orvane-gui");
  if (!std::filesystem::exists(gui)) GTEST_SKIP() << "orvane-gui is not built in this tree";
  ProgramLock lock;
  TempDir tmp;
  VirtualDisplay display;
  ASSERT_TRUE(display.up());
  Process program({gui},
                  {"TMPDIR=" + tmp.path().string(), "XDG_RUNTIME_DIR=", "DISPLAY=" + display.display()});
  ASSERT_TRUE(WaitUntilConnectable(20730)) << program.stderrText();

  std::filesystem::path dir = PrivateDirUnder(tmp.path());
  std::string token = ProgramToken(dir);
  ASSERT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  struct stat st {};
  ASSERT_EQ(::stat((dir / web::kBridgeTokenFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  CheckHandshakes(20730, token, [&] { return program.stderrText(); });
  std::string error;
  auto client = WsClient::Connect(20730, "orvane://localhost", error, token);
  ASSERT_TRUE(client) << error;
  EXPECT_TRUE(client->ReadCommand("discovery", 10s));
  EXPECT_TRUE(program.running());
  EXPECT_EQ(program.stderrText().find(token), std::string::npos) << program.stderrText();
  EXPECT_EQ(program.stdoutText().find(token), std::string::npos);

  // A new start makes a new token.
  program.signal(SIGKILL);
  program.wait(10s);
  ASSERT_TRUE(WaitUntil([] { return !RawConn(20730).connected(); }, kEventually));
  Process again({gui}, {"TMPDIR=" + tmp.path().string(), "XDG_RUNTIME_DIR=", "DISPLAY=" + display.display()});
  ASSERT_TRUE(WaitUntilConnectable(20730)) << again.stderrText();
  EXPECT_NE(ProgramToken(dir), token);
  EXPECT_FALSE(WsClient::Connect(20730, "", error, token));
}

}  // namespace
}  // namespace orvane::testing
