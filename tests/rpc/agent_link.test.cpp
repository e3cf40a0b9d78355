#include "rpc/agent_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "records/queues.h"
#include "support/demo_agent.h"
#include "support/link_call.h"
#include "rpc/pollers.h"
#include "rpc/target.h"

namespace orvane::rpc {
namespace {

using namespace std::chrono_literals;
using testing::DemoAgent;
using testing::kEventually;
using testing::WaitUntil;

// Established client-side TCP connections to the port (the runtime uses
// dual-stack sockets, so IPv4 peers show in tcp6 as mapped addresses).
int ConnectionsTo(int port) {
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "01" && std::stoi(remote.substr(remote.rfind(':') + 1), nullptr, 16) == port) ++count;
    }
  }
  return count;
}

// An update through the handle, waited for.
template <typename Record>
CallStatus Update(AgentLink& link, const HandlePtr& handle, const Record& record) {
  return testing::CallOnLink<CallStatus>(link, [&](auto done) {
    if constexpr (std::is_same_v<Record, launcher::OrvaneConfig>) {
      handle->stub->UpdateConfig(record, std::nullopt, done);
    } else {
      handle->stub->UpdateVNodeConfig(record, std::nullopt, done);
    }
  });
}

TEST(Address, NormalisedAsTheAgentLinkDialsIt) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "127.0.0.1:10101"},
      {"192.168.1.20", "192.168.1.20:10101"},
      {"agent.local", "agent.local:10101"},
      {"10.0.0.2:5000", "10.0.0.2:5000"},
      {"[::1]:10101", "[::1]:10101"},
      {"fe80::1", "fe80::1"},
      {"dns:///host:1", "dns:///host:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeAddress(c.in), c.out) << c.in;
}

TEST(Address, IpAddressesAreDialledWithoutALookup) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:10101", "ipv4:127.0.0.1:10101"},
      {"[::1]:10101", "ipv6:[::1]:10101"},
      {"device-12.local:10101", "device-12.local:10101"},
      {"dns:///agent:1", "dns:///agent:1"},
      {"::1", "::1"},  // a bare IPv6 address is dialled unchanged
      {"1.2.3:10101", "1.2.3:10101"},
  };
  for (const auto& [target, dialled] : cases) EXPECT_EQ(DialTarget(target), dialled) << target;
}

TEST(Address, PortsTheRuntimeWouldMisuseAreRefused) {
  for (const char* bad :
       {"localhost:99999", "127.0.0.1:0", "127.0.0.1:65536", "host:", "host:http", "[::1]:70000",
        "dns:///host:123456", "ipv4:127.0.0.1:1,127.0.0.1:99999", "host:-1"}) {
    auto err = CheckTarget(bad);
    ASSERT_FALSE(err.ok()) << bad;
    EXPECT_NE(err.error().find(bad), std::string::npos) << err.error();
  }
  for (const char* good : {"localhost:1", "127.0.0.1:65535", "[::1]:10101", "fe80::1", "dns:///host:10101",
                           "dns:host:5", "ipv4:127.0.0.1:1,127.0.0.2:2", "unix:/tmp/agent.sock"}) {
    EXPECT_TRUE(CheckTarget(good).ok()) << good;
  }
}

// The inner half of the test below: runs in a child with its own mount
// namespace, where a private hosts file is bound over /etc/hosts and the
// environment asks the runtime for its own DNS client.
TEST(SystemResolver, InnerConnectsByName) {
  const char* target = std::getenv("ORVANE_RESOLVER_TARGET");
  if (target == nullptr) GTEST_SKIP() << "run by SystemResolver.NameOnlyTheHostsFileKnowsConnects";
  AgentLink link;
  ASSERT_TRUE(link.Connect(target).ok());
  ASSERT_TRUE(WaitUntil([&] { return IsReady(link.CurrentAgent()); }, kEventually)) << target;
  auto info = testing::CallOnLink<CallResult<RecordPtr<launcher::OrvaneInfo>>>(
      link, [&](auto done) { link.CurrentAgent()->stub->GetOrvaneInfo(done); });
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_FALSE((*info)->version().empty());
}

// A name that only the system's name service knows (here through
// /etc/hosts, with DNS clients told to ask the name server only) reaches
// the agent, even when the environment asks for the runtime's own DNS
// client.
TEST(SystemResolver, NameOnlyTheHostsFileKnowsConnects) {
  if (std::getenv("ORVANE_IN_NETNS") == nullptr) GTEST_SKIP() << "opens sockets: run inside scripts/netns.sh";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root in the namespace to bind a hosts file";
  DemoAgent agent({}, "127.0.0.7:0");
  ASSERT_FALSE(agent.address().empty());
  testing::TempDir dir;
  const auto hosts = dir.path() / "hosts";
  const auto resolvConf = dir.path() / "resolv.conf";
  {
    std::ofstream out(hosts);
    out << "127.0.0.1 localhost\n127.0.0.7 device-12.orvane-test\n";
    // The system resolver reads the hosts file (nsswitch: files dns); a DNS
    // client asks the name server only ("lookup bind"), and none answers here.
    std::ofstream conf(resolvConf);
    conf << "lookup bind\nnameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  }
  const std::string target = "device-12.orvane-test:" + std::to_string(agent.port());
  testing::Process inner(
      {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
       "mount --bind \"$0\" /etc/hosts && mount --bind \"$1\" /etc/resolv.conf && exec \"$2\" \"$3\"",
       hosts.string(), resolvConf.string(), std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=SystemResolver.InnerConnectsByName"},
      {"ORVANE_RESOLVER_TARGET=" + target, "GRPC_DNS_RESOLVER=ares"});
  const auto status = inner.wait(120s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << inner.stdoutText() << inner.stderrText();
  EXPECT_NE(inner.stdoutText().find("[  PASSED  ] 1 test"), std::string::npos) << inner.stdoutText();
}

// The demo agent stands in for the Go-built agent: its build reads as one
// ("go" and a version), which the overview shows as "Go <version>".
TEST(DemoAgent, ReportsItsBuildAsTheGoAgentDoes) {
  DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  AgentLink link;
  ASSERT_TRUE(link.Connect(agent.address()).ok());
  auto info = testing::CallOnLink<CallResult<RecordPtr<launcher::OrvaneInfo>>>(
      link, [&](auto done) { link.CurrentAgent()->stub->GetOrvaneInfo(done); });
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_TRUE(std::regex_match((*info)->goversion(), std::regex(R"(go1\.[0-9]+(\.[0-9]+)?)")))
      << (*info)->goversion();
}

// A stand-in HTTP proxy on loop-back: it records the first line of every
// request it is sent (a tunnel's "CONNECT host:port HTTP/1.1") and refuses it.
class RecordingProxy {
 public:
  RecordingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~RecordingProxy() {
    thread_ = std::jthread();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string head;
      char buf[1024];
      for (int turns = 0; turns < 40 && head.find("\r\n") == std::string::npos; ++turns) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 50) <= 0) continue;
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      static constexpr char kRefusal[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      (void)::send(conn, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

// The inner halves of the test below: run in a child whose environment names
// the proxy from its start (the runtime reads it there). One through the
// agent link, one through a channel of the runtime's defaults, which shows
// that the proxy is used when nothing says otherwise.
TEST(EnvironmentProxy, InnerAgentLinkCall) {
  const char* target = std::getenv("ORVANE_PROXY_TEST_TARGET");
  if (target == nullptr) GTEST_SKIP() << "run by EnvironmentProxy.TheAgentLinkNeverGoesThroughIt";
  AgentLink link;
  ASSERT_TRUE(link.Connect(target).ok());
  auto info = testing::CallOnLink<CallResult<RecordPtr<launcher::OrvaneInfo>>>(
      link, [&](auto done) { link.CurrentAgent()->stub->GetOrvaneInfo(done); });
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_FALSE((*info)->version().empty());
}

TEST(EnvironmentProxy, InnerDefaultChannelCall) {
  const char* target = std::getenv("ORVANE_PROXY_TEST_TARGET");
  if (target == nullptr) GTEST_SKIP() << "run by EnvironmentProxy.TheAgentLinkNeverGoesThroughIt";
  auto channel = grpc::CreateChannel(DialTarget(target), grpc::InsecureChannelCredentials());
  EXPECT_FALSE(channel->WaitForConnected(std::chrono::system_clock::now() + 5s));
}

// With the proxy variables of the environment set, the agent link still
// reaches the agent directly: the proxy sees nothing. A channel made with
// the runtime's defaults in the same environment does go to the proxy.
TEST(EnvironmentProxy, TheAgentLinkNeverGoesThroughIt) {
  DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  RecordingProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto runInner = [&](const std::string& name) {
    testing::Process inner(
        {self, "--gtest_filter=EnvironmentProxy." + name},
        {"ORVANE_PROXY_TEST_TARGET=" + agent.address(), "http_proxy=" + proxy.url(),
         "https_proxy=" + proxy.url(), "grpc_proxy=" + proxy.url(), "HTTP_PROXY=" + proxy.url(),
         "HTTPS_PROXY=" + proxy.url(), "no_proxy=", "no_grpc_proxy=", "NO_PROXY="});
    const auto status = inner.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << inner.stdoutText() << inner.stderrText();
    EXPECT_NE(inner.stdoutText().find("[  PASSED  ] 1 test"), std::string::npos) << inner.stdoutText();
  };
  runInner("InnerAgentLinkCall");
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();

  runInner("InnerDefaultChannelCall");
  ASSERT_TRUE(WaitUntil([&] { return !proxy.requests().empty(); }, testing::kEventually));
  EXPECT_EQ(proxy.requests().front(), "CONNECT " + agent.address() + " HTTP/1.1");
}

TEST(AgentLink, RefusedTargetLeavesNoHandle) {
  AgentLink link;
  ASSERT_TRUE(link.Connect("127.0.0.1:1").ok());
  ASSERT_NE(link.CurrentAgent(), nullptr);
  auto err = link.Connect("localhost:99999");
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.error().find("99999"), std::string::npos);
  EXPECT_EQ(link.CurrentAgent(), nullptr);
  EXPECT_FALSE(IsReady(link.CurrentAgent()));
}

TEST(AgentLink, NoAgentListeningIsNoErrorButCallsFailUnavailable) {
  AgentLink link;
  ASSERT_TRUE(link.Connect("127.0.0.1:9").ok());
  HandlePtr handle = link.CurrentAgent();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->target, "127.0.0.1:9");
  launcher::OrvaneConfig config;
  config.set_uuid("x");
  auto err = Update(link, handle, config);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text.rfind("rpc error: code = Unavailable desc = ", 0), 0u) << err.error().text;
  EXPECT_FALSE(IsReady(handle));
}

TEST(AgentLink, ConnectsAtOnceAndUpdatesCarryTheAgentsError) {
  DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  AgentLink link;
  ASSERT_TRUE(link.Connect(agent.address()).ok());
  // No call is made: the dial alone must bring the connection up.
  EXPECT_TRUE(WaitUntil([&] { return IsReady(link.CurrentAgent()); }, testing::kEventually));

  launcher::OrvaneConfig config;  // empty uuid: refused by the agent
  auto err = Update(link, link.CurrentAgent(), config);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text, "rpc error: code = InvalidArgument desc = uuid must not be empty");
  config.set_uuid("panel-set");
  EXPECT_TRUE(Update(link, link.CurrentAgent(), config).ok());

  launcher::VNodeConfig vnodes;
  vnodes.add_nodes()->set_id("1");
  vnodes.add_nodes()->set_id("1");
  err = Update(link, link.CurrentAgent(), vnodes);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.error().text.find("InvalidArgument"), std::string::npos);
}

TEST(AgentLink, AfterTheAgentRestartsTheLinkComesBack) {
  DemoAgent first;
  ASSERT_FALSE(first.address().empty());
  const std::string address = first.address();
  AgentLink link;
  ASSERT_TRUE(link.Connect(address).ok());
  ASSERT_TRUE(WaitUntil([&] { return IsReady(link.CurrentAgent()); }, testing::kEventually));
  first.stop();
  EXPECT_TRUE(WaitUntil([&] { return !IsReady(link.CurrentAgent()); }, testing::kEventually));

  // The same port again: the pollers' calls bring the channel back.
  testing::Process second({testing::BinaryPath("orvane-demo-agent"), "--quiet", "--address", address});
  ASSERT_TRUE(WaitUntil([&] { return second.stdoutText().find("listening") != std::string::npos; },
                        testing::kEventually));
  records::HandOffQueues queues;
  Pollers pollers(link, queues, "v", "", PollerPeriods{.stats = 50ms});
  EXPECT_TRUE(WaitUntil([&] { return IsReady(link.CurrentAgent()); }, kEventually));
}

// The workstation configuration is read as a stream so that "no record" can
// be told from an error; every way an agent can answer, over the wire.
TEST(AgentLink, WorkstationConfigCallTellsEveryAnswerApart) {
  struct Case {
    std::vector<std::string> flags;
    bool record;        // a record comes back
    std::string error;  // or this error text (empty: success)
  };
  const std::vector<Case> cases = {
      {{}, true, ""},
      {{"--no-record"}, false, ""},
      {{"--fail", "GetVNodeConfig=Unavailable:gone"}, false, "rpc error: code = Unavailable desc = gone"},
      {{"--vnode-answer", "twice"}, false, "rpc error: code = Internal desc = more than one answer"},
      {{"--vnode-answer", "garbled"}, false, "rpc error: code = Internal desc = failed to parse the answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? "a working agent" : c.flags.back());
    DemoAgent agent(c.flags);
    ASSERT_FALSE(agent.address().empty());
    AgentLink link;
    ASSERT_TRUE(link.Connect(agent.address()).ok());
    for (int round = 0; round < 2; ++round) {  // the connection stays usable after each
      auto answer = testing::CallOnLink<CallResult<RecordPtr<launcher::VNodeConfig>>>(
          link, [&](auto done) { link.CurrentAgent()->stub->GetVNodeConfig(done); });
      if (c.error.empty()) {
        ASSERT_TRUE(answer.ok()) << answer.error().text;
        EXPECT_EQ(*answer != nullptr, c.record);
      } else {
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().text, c.error);
      }
    }
    EXPECT_TRUE((testing::CallOnLink<CallResult<RecordPtr<launcher::SystemStats>>>(link, [&](auto done) {
                  link.CurrentAgent()->stub->GetSystemStats(done);
                })).ok());
  }
}

// With nothing listening the runtime keeps retrying, on the link's thread;
// an agent that starts there later is reached.
TEST(AgentLink, AnAgentStartedWhereNoneListenedIsReached) {
  std::string address;
  {
    DemoAgent probe;  // a port of our own, then nothing on it
    ASSERT_FALSE(probe.address().empty());
    address = probe.address();
  }
  AgentLink link;
  ASSERT_TRUE(link.Connect(address).ok());
  records::HandOffQueues queues;
  Pollers pollers(link, queues, "v", "");
  std::this_thread::sleep_for(3s);  // several failed attempts
  EXPECT_FALSE(IsReady(link.CurrentAgent()));

  testing::Process agent({testing::BinaryPath("orvane-demo-agent"), "--quiet", "--address", address});
  ASSERT_TRUE(WaitUntil([&] { return agent.stdoutText().find("listening") != std::string::npos; },
                        testing::kEventually));
  EXPECT_TRUE(WaitUntil([&] { return IsReady(link.CurrentAgent()); }, kEventually));
}

// Switching agents ends the open log stream on the first at once and opens
// one on the second.
TEST(AgentLink, ConnectMovesTheLogStreamToTheNewAgent) {
  DemoAgent first({"--log-rate", "200"});
  DemoAgent second({"--log-rate", "200"}, "127.0.0.2:0");
  ASSERT_FALSE(first.address().empty());
  ASSERT_FALSE(second.address().empty());
  AgentLink link;
  ASSERT_TRUE(link.Connect(first.address()).ok());
  records::BoundedQueue<records::LogEntry> logs(records::kHandOffCapacity);
  Poller task = streamLogs(link, logs, 1ms);
  ASSERT_TRUE(logs.pop_for(testing::kEventually).has_value());
  ASSERT_TRUE(WaitUntil([&] { return ConnectionsTo(first.port()) == 1; }, testing::kEventually));

  const auto switched = std::chrono::steady_clock::now();
  ASSERT_TRUE(link.Connect(second.address()).ok());
  // The old stream's calls are cancelled: its connection goes away, and the
  // stream reopens on the second agent.
  EXPECT_TRUE(WaitUntil([&] { return ConnectionsTo(first.port()) == 0; }, testing::kEventually));
  EXPECT_TRUE(WaitUntil([&] { return ConnectionsTo(second.port()) == 1; }, testing::kEventually));
  // Drain what came from the first, then a fresh stream starts again at chunk 0.
  bool restarted = false;
  while (auto chunk = logs.pop_for(3s)) {
    if ((*chunk)->content().rfind("0 ", 0) == 0) {
      restarted = true;
      break;
    }
  }
  EXPECT_TRUE(restarted);
  EXPECT_LT(std::chrono::steady_clock::now() - switched, 3s);
}

TEST(AgentLink, ConcurrentConnectsLeaveOneConnectionToTheLastTarget) {
  DemoAgent a;
  DemoAgent b({}, "127.0.0.2:0");
  ASSERT_FALSE(a.address().empty());
  ASSERT_FALSE(b.address().empty());
  AgentLink link;
  std::vector<std::jthread> callers;
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        (void)link.Connect(((i + k) % 2 ? a : b).address());
        std::this_thread::yield();
      }
    });
  }
  callers.clear();
  HandlePtr last = link.CurrentAgent();
  ASSERT_NE(last, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return IsReady(last); }, kEventually));
  const int lastPort = last->target == a.address() ? a.port() : b.port();
  const int otherPort = lastPort == a.port() ? b.port() : a.port();
  EXPECT_TRUE(WaitUntil([&] { return ConnectionsTo(lastPort) == 1 && ConnectionsTo(otherPort) == 0; },
                        testing::kEventually))
      << "to last " << ConnectionsTo(lastPort) << ", to other " << ConnectionsTo(otherPort);
}

}  // namespace
}  // namespace orvane::rpc
