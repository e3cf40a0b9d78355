// The announcer end to end: runs on loop-back multicast feeding a peer table.
#include "discovery/announcer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "log/logger.h"
#include "support/process.h"
#include "udp_probe.h"

namespace orvane::discovery {
namespace {

using namespace std::chrono;
using testing::UdpSocket;

// Each test adds its own offset, 1 to 7, so no two share a port and a late datagram of one cannot
// land in another's table.
constexpr unsigned short kTestPortBase = 19920;

// One cycle lasts about 0.8 s: a 500 ms run with an announcement every 100 ms, then a 300 ms
// pause. Only a pointer to the table is kept, so the table must outlive the announcer; the tests
// declare it before the jthread, which is therefore joined first.
AnnounceSettings Short(unsigned short port, PeerTable& table) {
  AnnounceSettings a;
  a.run.port = port;
  a.run.interval = milliseconds(100);
  a.run.timeLimit = milliseconds(500);
  a.pause = milliseconds(300);
  a.table = &table;
  return a;
}

// Polls the table until pred holds for the snapshot, or the time is up.
template <typename Pred>
bool WaitFor(const PeerTable& table, Pred pred, milliseconds limit = orvane::testing::kEventually) {
  const auto end = steady_clock::now() + limit;
  // The predicate is tried about every 10 ms and not once more after the deadline, so a state
  // shorter than one poll can be missed.
  while (steady_clock::now() < end) {
    if (pred(table.Discovered())) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// The result points into the snapshot passed in and is valid only while that snapshot lives. Null
// means that the role is missing or that no entry under it has this address.
const Info* Find(const Snapshot& s, const std::string& role, const std::string& address) {
  auto it = s.find(role);
  if (it == s.end()) return nullptr;
  for (const auto& i : it->second) {
    if (i.Address == address) return &i;
  }
  return nullptr;
}

TEST(Announcer, PanelListsItselfAndAnAgentUnderTheirRoles) {
  ORVANE_REQUIRE_NETNS();
  PeerTable panelTable, agentTable;
  const unsigned short port = kTestPortBase + 1;
  const Info panel = OwnRecord(kPanelRole, "v1.0.7", "");
  Info agent = OwnRecord(kAgentRole, "2.4.0", "2025-01-02");
  agent.Serial = "agent-uuid";
  agent.FriendlyName = "前台一号";
  std::jthread panelTask([&](std::stop_token stop) { Announce(panel, stop, Short(port, panelTable)); });
  std::jthread agentTask([&](std::stop_token stop) { Announce(agent, stop, Short(port, agentTable)); });
  auto both = [](const Snapshot& s) {
    return Find(s, "orvane-ui", "127.0.0.1") != nullptr && Find(s, "orvane", "127.0.0.1") != nullptr;
  };
  ASSERT_TRUE(WaitFor(panelTable, both));
  ASSERT_TRUE(WaitFor(agentTable, both));
  const Snapshot s = panelTable.Discovered();
  const Info* self = Find(s, "orvane-ui", "127.0.0.1");
  EXPECT_EQ(self->Version, "v1.0.7");
  // The start time has been through the datagram's text form and back, and must still compare
  // equal.
  EXPECT_EQ(self->StartedOn, panel.StartedOn);
  EXPECT_EQ(self->Runtime, panel.Runtime);
  const Info* heardAgent = Find(s, "orvane", "127.0.0.1");
  EXPECT_EQ(heardAgent->Serial, "agent-uuid");
  EXPECT_EQ(heardAgent->FriendlyName, "前台一号");
  EXPECT_EQ(heardAgent->BuildDate, "2025-01-02");
  const std::string json = SnapshotJson(s);
  // The closing quote in the search text keeps "orvane" from matching inside "orvane-ui". A
  // missing "orvane" gives npos, the largest value, and fails the comparison too.
  EXPECT_LT(json.find(R"("orvane":[)"), json.find(R"("orvane-ui":[)"));
}

TEST(Announcer, DatagramsOfAnyFormEnterTheTableByAddressAndRole) {
  ORVANE_REQUIRE_NETNS();
  PeerTable table;
  const unsigned short port = kTestPortBase + 2;
  const Info panel = OwnRecord(kPanelRole, "v1.0.7", "");
  AnnounceSettings settings = Short(port, table);
  // A 5 s run instead of 500 ms keeps the datagrams below inside one run, not in a pause between
  // two.
  settings.run.timeLimit = seconds(5);
  std::jthread task([&](std::stop_token stop) { Announce(panel, stop, settings); });
  ASSERT_TRUE(WaitFor(table, [](const Snapshot& s) { return Find(s, "orvane-ui", "127.0.0.1") != nullptr; }));

  UdpSocket first, second;
  ASSERT_TRUE(first.bind("127.0.0.2", 0, false));
  ASSERT_TRUE(second.bind("127.0.0.3", 0, false));
  ASSERT_TRUE(first.sendTo("239.255.255.250", port, "hello, plain text"));
  ASSERT_TRUE(
      first.sendTo("239.255.255.250", port, R"({"role":"orvane","version":"1","address":"6.6.6.6"})"));
  ASSERT_TRUE(second.sendTo("239.255.255.250", port, R"({"role":"orvane","version":"1"})"));
  ASSERT_TRUE(first.sendTo("239.255.255.250", port, R"({"role":"orvane","version":"2"})"));
  ASSERT_TRUE(first.sendTo("239.255.255.250", port, R"({"role":"orvane-ui","version":7})"));
  // These conditions are the effects of the last two datagrams. The earlier ones were sent before
  // them on the same path, so the exact counts below are checked only after this wait.
  ASSERT_TRUE(WaitFor(table, [](const Snapshot& s) {
    const Info* i = Find(s, "orvane", "127.0.0.2");
    return i != nullptr && i->Version == "2" && Find(s, "orvane-ui", "127.0.0.2") != nullptr;
  }));
  const Snapshot s = table.Discovered();
  // Plain text: empty role, only the address set.
  ASSERT_EQ(s.at("").size(), 1u);
  // An unset start time is written as year 1, and an empty FriendlyName gets no key at all.
  EXPECT_EQ(InfoJson(s.at("")[0]),
            R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","address":"127.0.0.2",)"
            R"("platform":"","arch":"","started_on":"0001-01-01T00:00:00Z"})");
  // The second datagram from 127.0.0.2 replaced its entry in place.
  ASSERT_EQ(s.at("orvane").size(), 2u);
  EXPECT_EQ(s.at("orvane")[0].Address, "127.0.0.2");
  EXPECT_EQ(s.at("orvane")[0].Version, "2");
  EXPECT_EQ(s.at("orvane")[1].Address, "127.0.0.3");
  // One address under two roles: an entry in each; a wrongly typed field still counts.
  EXPECT_NE(Find(s, "orvane-ui", "127.0.0.1"), nullptr);
  const Info* typed = Find(s, "orvane-ui", "127.0.0.2");
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Version, "");
}

// The panel's announcer expires its own table, once per announcement: an
// agent that falls silent leaves the list, never before maxAge after it was
// last heard (how soon after is the scheduler's business on a busy machine).
TEST(Announcer, SilentPeerExpiresAndItsRoleTurnsNull) {
  ORVANE_REQUIRE_NETNS();
  PeerTable table, agentTable;
  const unsigned short port = kTestPortBase + 3;
  AnnounceSettings settings = Short(port, table);
  // The agent's longest silence while alive is its pause of 300 ms plus scheduling, well under 600
  // ms, so it expires only once it has really stopped.
  settings.maxAge = milliseconds(600);
  settings.run.timeLimit = seconds(30);
  std::jthread panel(
      [&](std::stop_token stop) { Announce(OwnRecord(kPanelRole, "v1.0.7", ""), stop, settings); });
  {
    // Leaving this block requests the stop and joins the thread, so nothing is announced after the
    // closing brace.
    std::jthread agent([&](std::stop_token stop) {
      Announce(OwnRecord(kAgentRole, "2.4.0", ""), stop, Short(port, agentTable));
    });
    ASSERT_TRUE(WaitFor(table, [](const Snapshot& s) { return Find(s, "orvane", "127.0.0.1") != nullptr; }));
  }  // the agent stops here: it falls silent
  // Should a datagram still be queued here, the true last hearing would be later than this value;
  // the measured time then only grows, and the lower bound below still holds.
  const auto lastSeen = table.Discovered().at("orvane").at(0).LastSeen;
  // The "orvane" key must survive with an empty list, since at() throws on a missing key. The
  // flood's roles below behave differently and vanish with their entries.
  ASSERT_TRUE(WaitFor(table, [](const Snapshot& s) { return s.at("orvane").empty(); }));
  const auto gone = steady_clock::now() - lastSeen;
  EXPECT_GE(gone, settings.maxAge);
  const std::string json = SnapshotJson(table.Discovered());
  // Searching backwards from position 0 makes this a prefix test: the emptied role is written as
  // null, ahead of the panel's list.
  EXPECT_EQ(json.rfind(R"({"orvane":null,"orvane-ui":[{)", 0), 0u) << json;
}

// One sender cycling through 20,000 role names of 1 KB over real multicast:
// the table takes at most a few of its roles, cut short, and once the flood
// has expired the "discovery" payload is what it was before.
TEST(Announcer, RoleFloodFromOneSenderStaysSmallAndExpires) {
  ORVANE_REQUIRE_NETNS();
  PeerTable table;
  AnnounceSettings settings = Short(kTestPortBase + 6, table);
  settings.maxAge = milliseconds(1000);
  settings.run.timeLimit = seconds(30);
  std::jthread task(
      [&](std::stop_token stop) { Announce(OwnRecord(kPanelRole, "v1.0.7", ""), stop, settings); });
  ASSERT_TRUE(WaitFor(table, [](const Snapshot& s) { return Find(s, "orvane-ui", "127.0.0.1") != nullptr; }));
  // The payload with the panel alone is the baseline. Its record is built once, when the thread
  // starts, so the size can be compared exactly after the flood.
  const std::size_t normal = SnapshotJson(table.Discovered()).size();

  UdpSocket flooder;
  ASSERT_TRUE(flooder.bind("127.0.0.2", 0, false));
  std::size_t largest = 0, mostRoles = 0;
  for (int n = 0; n < 20000; ++n) {
    // The number comes first so that names stay distinct after being cut: n = 42 gives "42-"
    // followed by 1021 times 'r'.
    std::string role = std::to_string(n) + "-";
    role.resize(1024, 'r');
    flooder.sendTo("239.255.255.250", kTestPortBase + 6, R"({"role":")" + role + R"(","version":"1"})");
    // Entries expire while the flood is still running, so the peak is sampled 40 times along the
    // way and not just at the end.
    if (n % 500 == 0) {
      const Snapshot s = table.Discovered();
      largest = std::max(largest, SnapshotJson(s).size());
      mostRoles = std::max(mostRoles, s.size());
    }
  }
  const Snapshot during = table.Discovered();
  largest = std::max(largest, SnapshotJson(during).size());
  mostRoles = std::max(mostRoles, during.size());
  EXPECT_GE(mostRoles, 2u);  // the flood was heard
  // The 1 is the panel's own role; the rest is what the single flooding address may occupy.
  EXPECT_LE(mostRoles, 1 + PeerLimits{}.perSender);
  for (const auto& [role, list] : during) EXPECT_LE(role.size(), kMaxRoleBytes);
  // The allowance is 3200 bytes, against some 20 MB of role names sent.
  EXPECT_LT(largest, normal + 8 * 400);  // a handful of short entries
  // Every flood entry expires, and its role with it.
  EXPECT_TRUE(WaitFor(
      table, [&](const Snapshot& s) { return SnapshotJson(s).size() == normal; }, seconds(10)));
  const Snapshot after = table.Discovered();
  EXPECT_EQ(after.size(), 1u);
  EXPECT_NE(Find(after, "orvane-ui", "127.0.0.1"), nullptr);
}

// A scaled crowd-out over real multicast: more spoofed agents than the
// panel's table has room for, each announcing ten times a second from its own
// address, and a real agent that starts later: the panel lists it.
TEST(Announcer, RealAgentIsListedAmongMoreSpoofedAgentsThanThereIsRoom) {
  ORVANE_REQUIRE_NETNS();
  const unsigned short port = kTestPortBase + 7;
  // Room for 16 entries in all, while 24 spoofed agents compete for it.
  PeerTable table(steady_clock::now, {.perSender = 8, .roles = 64, .entries = 16});
  AnnounceSettings settings = Short(port, table);
  settings.run.timeLimit = seconds(2);
  std::jthread panel(
      [&](std::stop_token stop) { Announce(OwnRecord(kPanelRole, "v1.0.7", ""), stop, settings); });
  std::jthread spoofers([port](std::stop_token stop) {
    std::vector<std::unique_ptr<UdpSocket>> senders;
    std::vector<std::string> records;
    for (int n = 1; n <= 24; ++n) {
      senders.push_back(std::make_unique<UdpSocket>());
      if (!senders.back()->bind(("127.1.0." + std::to_string(n)).c_str(), 0, false)) return;
      Info spoofed = OwnRecord(kAgentRole, "2.4.0", "");
      spoofed.Serial = "spoofed-" + std::to_string(n);
      records.push_back(InfoJson(spoofed));
    }
    const auto end = steady_clock::now() + seconds(20);  // bounded, should the test fail
    while (!stop.stop_requested() && steady_clock::now() < end) {
      for (std::size_t n = 0; n < senders.size(); ++n)
        senders[n]->sendTo("239.255.255.250", port, records[n]);
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  // Sixteen agents fill the whole table, so the real agent starts when no slot is free. The
  // count() check comes first because at() throws before the role exists.
  ASSERT_TRUE(
      WaitFor(table, [](const Snapshot& s) { return s.count("orvane") && s.at("orvane").size() == 16; }));

  Info real = OwnRecord(kAgentRole, "2.4.0", "");
  real.Serial = "real-agent";
  PeerTable agentTable;
  std::jthread agent([&](std::stop_token stop) { Announce(real, stop, Short(port, agentTable)); });
  // One snapshot with the real agent is enough; the test does not ask that it stay listed while
  // the spoofers go on.
  EXPECT_TRUE(WaitFor(
      table,
      [](const Snapshot& s) {
        const Info* i = Find(s, "orvane", "127.0.0.1");
        return i != nullptr && i->Serial == "real-agent";
      },
      seconds(10)));
  // The limit covers all roles together, so the panel's own entry counts as well.
  std::size_t entries = 0;
  for (const auto& [role, list] : table.Discovered()) entries += list.size();
  EXPECT_LE(entries, 16u);
}

TEST(Announcer, RecordSourceIsReadBeforeEachRun) {
  ORVANE_REQUIRE_NETNS();
  PeerTable table;
  std::atomic<int> calls{0};
  std::mutex mu;
  std::string friendlyName = "before";
  // This runs on the announcer's thread while the test changes the name, hence the atomic counter
  // and the mutex around the string.
  RecordSource source = [&] {
    ++calls;
    Info agent = OwnRecord(kAgentRole, "2.4.0", "");
    std::lock_guard lock(mu);
    agent.FriendlyName = friendlyName;
    return agent;
  };
  AnnounceSettings settings = Short(kTestPortBase + 5, table);
  settings.run.timeLimit = milliseconds(200);
  settings.pause = milliseconds(100);
  std::jthread task([&](std::stop_token stop) { Announce(source, stop, settings); });
  ASSERT_TRUE(WaitFor(table, [](const Snapshot& s) {
    const Info* i = Find(s, "orvane", "127.0.0.1");
    return i != nullptr && i->FriendlyName == "before";
  }));
  {
    // The lock must be released before the wait below: the source needs it to read the new name.
    std::lock_guard lock(mu);
    friendlyName = "after";
  }
  EXPECT_TRUE(WaitFor(table, [](const Snapshot& s) {
    const Info* i = Find(s, "orvane", "127.0.0.1");
    return i != nullptr && i->FriendlyName == "after";
  }));
  // The record with "after" can only come from a later call than the one that gave "before".
  EXPECT_GE(calls.load(), 2);
}

TEST(Announcer, FailedRunIsLoggedAndRetriedAfterThePause) {
  orvane::testing::TempDir dir;
  const auto logPath = dir.path() / "log";
  const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // The default logger is shared by the whole process, so its output is put back to stderr below,
  // after the task has been joined and before the file is closed.
  log::Default().SetOutput(fd);
  PeerTable table;
  AnnounceSettings settings = Short(kTestPortBase + 4, table);
  settings.pause = milliseconds(100);
  settings.run.listInterfaces = [] {
    return InterfaceList(std::vector<NetInterface>{});
  };  // a host without usable interfaces
  {
    std::jthread task(
        [&](std::stop_token stop) { Announce(OwnRecord(kPanelRole, "v", ""), stop, settings); });
    // With a failure at once and a 100 ms pause, tries fall near 0, 100, 200 and 300 ms, about
    // four; the bounds of 2 and 5 leave room for a busy machine.
    std::this_thread::sleep_for(milliseconds(350));
  }
  log::Default().SetOutput(2);
  ::close(fd);
  const std::string text = orvane::testing::ReadFile(logPath);
  // The text starts at the space after the time stamp, which differs from line to line.
  const std::string line =
      R"( level=error msg="Error trying to discover peers: no multicast interface found")"
      "\n";
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  EXPECT_GE(count, 2u) << text;
  EXPECT_LE(count, 5u) << text;
  EXPECT_TRUE(table.Discovered().empty());
}

}  // namespace
}  // namespace orvane::discovery
