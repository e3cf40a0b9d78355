// Discovery runs over real UDP multicast on the loop-back interface.
#include "discovery/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "udp_probe.h"

namespace orvane::discovery {
namespace {

using namespace std::chrono;
using testing::UdpSocket;

// Each test has a port of its own, so that suites running side by side
// never hear each other; 9999 itself is used where the default matters.
constexpr unsigned short kTestPortBase = 19900;

struct Heard {
  std::string sender;
  std::string payload;
  steady_clock::time_point at;
};

// Collects what a run hands to its callback.
struct Collector {
  std::mutex mu;
  std::vector<Heard> heard;
  auto callback() {
    return [this](std::string_view sender, std::string_view payload) {
      std::lock_guard lock(mu);
      heard.push_back({std::string(sender), std::string(payload), steady_clock::now()});
    };
  }
  std::size_t from(const std::string& sender) {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (const auto& h : heard) n += h.sender == sender;
    return n;
  }
  std::vector<Heard> with(std::string_view payload) {
    std::lock_guard lock(mu);
    std::vector<Heard> out;
    for (const auto& h : heard) {
      if (h.payload == payload) out.push_back(h);
    }
    return out;
  }
};

// Only a hung run takes this long; no test waits for it otherwise.
constexpr auto kHang = seconds(60);

// Waits until cond holds (checked as datagrams come in); false after kHang.
template <typename Cond>
bool WaitUntilHeard(Cond cond) {
  const auto end = steady_clock::now() + kHang;
  while (!cond()) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

bool WaitHeard(Collector& c, std::string_view payload) {
  return WaitUntilHeard([&] { return !c.with(payload).empty(); });
}

// A run on a thread of its own that the test stops once it has seen what it
// waits for; its time limit is far beyond any test, so only the stop (or a
// hang) ends it.
class BackgroundRun {
 public:
  explicit BackgroundRun(RunSettings settings) : settings_(std::move(settings)) {
    settings_.timeLimit = kHang * 2;
    result_ = std::async(std::launch::async, [this] { return RunDiscovery(settings_, stop_.get_token()); });
  }
  ~BackgroundRun() {
    stop_.request_stop();
    if (result_.valid()) result_.wait();
  }
  // Stops the run and waits for it; false when it did not end within kHang.
  bool Stop() {
    stop_.request_stop();
    return result_.wait_for(kHang) == std::future_status::ready;
  }
  RunResult Result() { return result_.get(); }

 private:
  RunSettings settings_;
  std::stop_source stop_;
  std::future<RunResult> result_;
};

RunSettings Short(unsigned short port, std::string payload, Collector& c) {
  RunSettings s;
  s.port = port;
  s.payload = std::move(payload);
  s.interval = milliseconds(100);
  s.timeLimit = seconds(1);
  s.notify = c.callback();
  return s;
}

TEST(SelectInterfaces, KeepsUpLoopbackOrMulticastWithIPv4InSystemOrder) {
  using boost::asio::ip::make_address_v4;
  const std::vector<NetInterface> all = {
      {"lo", true, true, false, {make_address_v4("127.0.0.1")}},
      {"eth-down", false, false, true, {make_address_v4("10.0.0.1")}},
      {"ipv6-only", true, false, true, {}},
      {"p2p-no-multicast", true, false, false, {make_address_v4("10.8.0.1")}},
      {"eth0", true, false, true, {make_address_v4("192.168.1.20"), make_address_v4("192.168.1.21")}},
  };
  std::vector<std::string> names;
  for (const auto& i : SelectInterfaces(all)) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"lo", "eth0"}));
}

TEST(ListInterfaces, FindsLoopback) {
  const InterfaceList list = ListInterfaces();
  ASSERT_TRUE(list) << list.error();
  bool found = false;
  for (const auto& i : *list) {
    if (i.loopback && !i.ipv4.empty()) found = i.ipv4.front().to_string() == "127.0.0.1";
  }
  EXPECT_TRUE(found);
}

// A secondary address added under a label ("lo:1") for as long as it lives;
// the namespace of scripts/netns.sh is ours to change.
class LabelledAddress {
 public:
  LabelledAddress() { added_ = std::system("ip addr add 127.0.0.2/8 dev lo label lo:1 2>/dev/null") == 0; }
  ~LabelledAddress() {
    if (added_) (void)std::system("ip addr del 127.0.0.2/8 dev lo label lo:1 2>/dev/null");
  }
  bool added() const { return added_; }

 private:
  bool added_ = false;
};

// One test for both checks: the address is the namespace's, shared by the
// tests that run beside each other, so only one may add and remove it.
TEST(DiscoveryRun, ALabelledSecondaryAddressBelongsToItsInterfaceAndDoesNotDoubleTheAnnouncements) {
  ORVANE_REQUIRE_NETNS();
  LabelledAddress label;
  if (!label.added()) GTEST_SKIP() << "cannot add an address to lo here";
  const InterfaceList list = ListInterfaces();
  ASSERT_TRUE(list) << list.error();
  int named = 0;
  for (const auto& i : *list) {
    EXPECT_EQ(i.name.find(':'), std::string::npos) << i.name;
    if (i.name != "lo") continue;
    ++named;
    std::vector<std::string> addresses;
    for (const auto& a : i.ipv4) addresses.push_back(a.to_string());
    EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(SelectInterfaces(*list).size(), 1u);  // lo is the namespace's only interface

  const unsigned short port = kTestPortBase + 9;
  UdpSocket probe;
  ASSERT_TRUE(probe.bind("0.0.0.0", port, true));
  ASSERT_TRUE(probe.join("239.255.255.250", "127.0.0.1"));
  Collector c;
  RunSettings s = Short(port, "once", c);  // the host's real interfaces
  s.timeLimit = milliseconds(250);
  RunResult r = RunDiscovery(s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->interfaces, (std::vector<std::string>{"lo"}));
  int received = 0;
  while (auto d = probe.receive(200)) received += d->payload == "once";
  EXPECT_EQ(received, r->announcements);
}

TEST(DiscoveryRun, NoQualifyingInterfaceEndsAtOnce) {
  Collector c;
  RunSettings s = Short(kTestPortBase + 1, "x", c);
  s.listInterfaces = [] {
    return InterfaceList(std::vector<NetInterface>{
        {"eth0", false, false, true, {boost::asio::ip::make_address_v4("10.0.0.1")}}});
  };
  // Were it to wait for anything, the time limit would keep it past kHang.
  s.timeLimit = kHang * 2;
  auto run = std::async(std::launch::async, [&] { return RunDiscovery(s); });
  ASSERT_EQ(run.wait_for(kHang), std::future_status::ready);
  RunResult r = run.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no multicast interface found");
  s.listInterfaces = []() -> InterfaceList { return text::Fail("getifaddrs: Too many open files"); };
  RunResult failedListing = RunDiscovery(s);
  ASSERT_FALSE(failedListing);
  EXPECT_EQ(failedListing.error(), "getifaddrs: Too many open files");
}

TEST(DiscoveryRun, LoopbackOnlyHostAnnouncesAndHearsItselfFrom127001) {
  ORVANE_REQUIRE_NETNS();
  Collector c;
  RunSettings s = Short(kTestPortBase + 2, "self-" + std::to_string(getpid()), c);
  const auto start = steady_clock::now();
  RunResult r = RunDiscovery(s);
  const auto took = steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->interfaces, std::vector<std::string>{"lo"});
  // About 0, 1, ... 10 intervals: eleven announcements, twelve when the tenth
  // tick comes early, ten when a loaded machine runs the last tick past the end.
  EXPECT_GE(r->announcements, 10);
  EXPECT_LE(r->announcements, 12);
  EXPECT_GE(took, seconds(1));
  const auto own = c.with(s.payload);
  ASSERT_FALSE(own.empty());
  EXPECT_GE(static_cast<int>(own.size()), r->announcements - 1);  // the last one may land after the close
  for (const auto& h : own) EXPECT_EQ(h.sender, "127.0.0.1");
  // The last about ten intervals after the first (which goes out at once:
  // FirstAnnouncementGoesOutBeforeTheFirstInterval).
  EXPECT_GE(own.back().at - own.front().at, milliseconds(800));  // the very last may be missed
  ASSERT_EQ(r->senders.size(), 1u);
  EXPECT_EQ(r->senders[0].address, "127.0.0.1");
  EXPECT_EQ(r->senders[0].payload, s.payload);
}

TEST(DiscoveryRun, FirstAnnouncementGoesOutBeforeTheFirstInterval) {
  ORVANE_REQUIRE_NETNS();
  Collector c;
  RunSettings s = Short(kTestPortBase + 11, "first-" + std::to_string(getpid()), c);
  s.interval = kHang * 2;  // no tick comes while the test runs
  BackgroundRun run(s);
  ASSERT_TRUE(WaitHeard(c, s.payload));
  ASSERT_TRUE(run.Stop());
  RunResult r = run.Result();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->announcements, 1);  // stopped: no final one
}

TEST(DiscoveryRun, TwoRunsHearEachOther) {
  ORVANE_REQUIRE_NETNS();
  Collector a, b;
  RunSettings sa = Short(kTestPortBase + 3, "run-a", a);
  RunSettings sb = Short(kTestPortBase + 3, "run-b", b);
  // Both announce until each has heard the other, however late one starts.
  BackgroundRun runA(sa);
  BackgroundRun runB(sb);
  EXPECT_TRUE(WaitHeard(a, "run-b"));
  EXPECT_TRUE(WaitHeard(b, "run-a"));
  ASSERT_TRUE(runA.Stop() && runB.Stop());
  RunResult ra = runA.Result();
  ASSERT_TRUE(ra) << ra.error();
  EXPECT_TRUE(runB.Result());
  EXPECT_FALSE(a.with("run-b").empty());
  EXPECT_FALSE(b.with("run-a").empty());
  EXPECT_FALSE(a.with("run-a").empty());
}

TEST(DiscoveryRun, EveryPayloadReachesTheCallbackWhole) {
  ORVANE_REQUIRE_NETNS();
  const unsigned short port = kTestPortBase + 4;
  Collector c;
  RunSettings s = Short(port, "announce", c);
  std::string largest(65507, '\0');
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i * 7 + i / 251);
  const std::vector<std::string> payloads = {"", "x", "not json {", std::string("\xff\xfe\x00\x01", 4),
                                             largest};
  BackgroundRun run(s);
  // The run hears its own announcement: its listener is in the group.
  ASSERT_TRUE(WaitHeard(c, "announce"));
  UdpSocket s2;
  ASSERT_TRUE(s2.bind("127.0.0.7", 0, false));
  for (const auto& p : payloads) EXPECT_TRUE(s2.sendTo("239.255.255.250", port, p)) << p.size();
  EXPECT_TRUE(WaitUntilHeard([&] { return c.from("127.0.0.7") >= payloads.size(); }));
  ASSERT_TRUE(run.Stop());
  RunResult r = run.Result();
  ASSERT_TRUE(r) << r.error();
  std::lock_guard lock(c.mu);
  std::vector<std::string> fromSender;
  for (const auto& h : c.heard) {
    if (h.sender == "127.0.0.7") fromSender.push_back(h.payload);
  }
  ASSERT_EQ(fromSender.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i)
    EXPECT_TRUE(fromSender[i] == payloads[i]) << "payload " << i;
  EXPECT_EQ(fromSender.back().size(), 65507u);
}

// The run's own list of senders stays within its bounds however many send
// and however much, while every datagram still reaches the callback.
TEST(DiscoveryRun, SenderListIsBoundedButEveryDatagramIsHandedOn) {
  ORVANE_REQUIRE_NETNS();
  const unsigned short port = kTestPortBase + 10;
  Collector c;
  RunSettings s = Short(port, "bounded", c);
  s.senderLimits = {.senders = 4, .payloadBytes = 20000};
  BackgroundRun run(s);
  ASSERT_TRUE(WaitHeard(c, "bounded"));  // the run's listener is in the group
  for (int n = 11; n <= 18; ++n) {
    UdpSocket sender;
    ASSERT_TRUE(sender.bind(("127.0.0." + std::to_string(n)).c_str(), 0, false));
    EXPECT_TRUE(sender.sendTo("239.255.255.250", port, std::string(9000, static_cast<char>('a' + n))));
  }
  EXPECT_TRUE(WaitUntilHeard([&] {
    std::size_t senders = 0;
    for (int n = 11; n <= 18; ++n) senders += c.from("127.0.0." + std::to_string(n)) > 0;
    return senders == 8;
  }));
  ASSERT_TRUE(run.Stop());
  RunResult r = run.Result();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->senders.size(), 4u);  // itself and the first three
  std::size_t kept = 0, whole = 0;
  for (const auto& sender : r->senders) {
    kept += sender.payload.size();
    whole += sender.payloadKept;
  }
  EXPECT_LE(kept, 20000u);
  EXPECT_EQ(whole, 3u);  // its own and two of 9000 bytes
  for (int n = 11; n <= 18; ++n) {
    EXPECT_EQ(c.with(std::string(9000, static_cast<char>('a' + n))).size(), 1u) << n;
  }
}

TEST(DiscoveryRun, SharesPort9999WithAnotherProgramAndBothReceiveEachAnnouncement) {
  ORVANE_REQUIRE_NETNS();
  UdpSocket other;
  ASSERT_TRUE(other.bind("0.0.0.0", 9999, true));
  ASSERT_TRUE(other.join("239.255.255.250", "127.0.0.1"));
  other.receiveTtl();
  Collector c;
  RunSettings s;  // the defaults: group, port 9999, TTL 2
  s.payload = "shared-port-" + std::to_string(getpid());
  s.interval = milliseconds(100);
  s.timeLimit = milliseconds(500);
  s.notify = c.callback();
  RunResult r = RunDiscovery(s);
  ASSERT_TRUE(r) << r.error();
  int received = 0;
  while (auto d = other.receive(200)) {
    if (d->payload != s.payload) continue;  // other suites may announce on 9999 too
    ++received;
    EXPECT_EQ(d->sourceAddress, "127.0.0.1");
    EXPECT_EQ(d->sourcePort, 9999);
    EXPECT_EQ(d->ttl, 2);
  }
  EXPECT_EQ(received, r->announcements);
  EXPECT_GE(static_cast<int>(c.with(s.payload).size()), r->announcements - 1);
}

TEST(DiscoveryRun, SendsOncePerSelectedInterface) {
  ORVANE_REQUIRE_NETNS();
  const unsigned short port = kTestPortBase + 5;
  UdpSocket probe;
  ASSERT_TRUE(probe.bind("0.0.0.0", port, true));
  ASSERT_TRUE(probe.join("239.255.255.250", "127.0.0.1"));
  Collector c;
  RunSettings s = Short(port, "twice", c);
  s.timeLimit = milliseconds(250);
  // Two selected interfaces, both reached through lo in the namespace.
  s.listInterfaces = [] {
    auto lo = boost::asio::ip::make_address_v4("127.0.0.1");
    return InterfaceList(
        std::vector<NetInterface>{{"lo", true, true, true, {lo}}, {"lo-second", true, false, true, {lo}}});
  };
  RunResult r = RunDiscovery(s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->interfaces, (std::vector<std::string>{"lo", "lo-second"}));
  int received = 0;
  while (auto d = probe.receive(200)) received += d->payload == "twice";
  EXPECT_EQ(received, 2 * r->announcements);
}

TEST(DiscoveryRun, NothingOutlivesTheRun) {
  ORVANE_REQUIRE_NETNS();
  const unsigned short port = kTestPortBase + 6;
  Collector c;
  RunSettings s = Short(port, "closed", c);
  s.timeLimit = milliseconds(300);
  ASSERT_TRUE(RunDiscovery(s));
  std::size_t heardBefore;
  {
    std::lock_guard lock(c.mu);
    heardBefore = c.heard.size();
  }
  // The run's socket is closed: the port binds without address reuse, and
  // a datagram sent now never reaches the callback.
  UdpSocket exclusive;
  EXPECT_TRUE(exclusive.bind("0.0.0.0", port, false));
  UdpSocket late;
  ASSERT_TRUE(late.sendTo("239.255.255.250", port, "late"));
  std::this_thread::sleep_for(milliseconds(200));
  std::lock_guard lock(c.mu);
  EXPECT_EQ(c.heard.size(), heardBefore);
}

TEST(DiscoveryRun, PortHeldWithoutAddressReuseIsAnError) {
  ORVANE_REQUIRE_NETNS();
  const unsigned short port = kTestPortBase + 7;
  UdpSocket holder;
  ASSERT_TRUE(holder.bind("0.0.0.0", port, false));
  Collector c;
  RunResult r = RunDiscovery(Short(port, "x", c));
  ASSERT_FALSE(r);  // a run that cannot bind announces nothing
  EXPECT_EQ(r.error().rfind("bind 0.0.0.0:" + std::to_string(port) + ": ", 0), 0u) << r.error();
}

TEST(DiscoveryRun, StopEndsTheRunEarly) {
  ORVANE_REQUIRE_NETNS();
  Collector c;
  RunSettings s = Short(kTestPortBase + 8, "stop", c);
  // The time limit (twice kHang) cannot end it within kHang: only the stop can.
  BackgroundRun run(s);
  ASSERT_TRUE(WaitHeard(c, "stop"));
  ASSERT_TRUE(run.Stop());
  RunResult r = run.Result();
  EXPECT_TRUE(r) << r.error();
}

}  // namespace
}  // namespace orvane::discovery
