/*
 * Exercises the table that keeps the latest record per role and address. UpdateInfo stamps a
 * record with the table's clock and returns whether it got in; Sweep drops entries that have grown
 * too old; Discovered hands out a copy, which SnapshotJson turns into text. The table accepts its
 * clock and its limits as arguments, so tests can age entries to the nanosecond without sleeping
 * and fill a table with a few entries. The last test runs the same calls from several threads on
 * the table's default clock.
 */
#include "discovery/peer_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <set>
#include <thread>

namespace orvane::discovery {
namespace {

using namespace std::chrono;
using TimePoint = steady_clock::time_point;

Info Peer(std::string role, std::string address, std::string version = "1") {
  Info i;
  i.Role = std::move(role);
  i.Address = std::move(address);
  i.Version = std::move(version);
  return i;
}

// A peer table on a clock the test moves by hand.
struct FakeClockTable {
  // now comes before table because members are initialised in that order and the lambda copies the
  // pointer. Writing through the pointer moves the table's clock.
  std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(TimePoint{} + hours(1));
  PeerTable table{[now = now] { return *now; }};
};

std::vector<std::string> Addresses(const std::vector<Info>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.Address);
  return out;
}

TEST(PeerTable, SameAddressReplacesInPlace) {
  FakeClockTable t;
  t.table.UpdateInfo(Peer("orvane", "10.0.0.1", "1"));
  t.table.UpdateInfo(Peer("orvane", "10.0.0.2", "1"));
  t.table.UpdateInfo(Peer("orvane", "10.0.0.3", "1"));
  *t.now += seconds(2);
  Info changed = Peer("orvane", "10.0.0.2", "2");
  changed.StartedOn.secondsSinceYear1 = 42;
  t.table.UpdateInfo(changed);
  const Snapshot s = t.table.Discovered();
  ASSERT_EQ(s.at("orvane").size(), 3u);
  EXPECT_EQ(Addresses(s.at("orvane")), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(s.at("orvane")[1].Version, "2");
  EXPECT_EQ(s.at("orvane")[1].StartedOn.secondsSinceYear1, 42);
  EXPECT_EQ(s.at("orvane")[1].LastSeen, *t.now);
  EXPECT_EQ(s.at("orvane")[0].LastSeen, *t.now - seconds(2));
}

TEST(PeerTable, OneEntryPerAddressAndRole) {
  FakeClockTable t;
  t.table.UpdateInfo(Peer("orvane", "10.0.0.1"));
  t.table.UpdateInfo(Peer("orvane-ui", "10.0.0.1"));
  t.table.UpdateInfo(Peer("orvane", "127.0.0.1"));
  // An empty role is a key like the others, so this makes a third role.
  t.table.UpdateInfo(Peer("", "10.0.0.1"));
  const Snapshot s = t.table.Discovered();
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(Addresses(s.at("orvane")), (std::vector<std::string>{"10.0.0.1", "127.0.0.1"}));
  EXPECT_EQ(Addresses(s.at("orvane-ui")), (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_EQ(Addresses(s.at("")), (std::vector<std::string>{"10.0.0.1"}));
}

TEST(PeerTable, SnapshotIsADeepCopy) {
  FakeClockTable t;
  t.table.UpdateInfo(Peer("orvane", "10.0.0.1", "1"));
  Snapshot before = t.table.Discovered();
  t.table.UpdateInfo(Peer("orvane", "10.0.0.1", "2"));
  t.table.UpdateInfo(Peer("orvane", "10.0.0.2"));
  t.table.UpdateInfo(Peer("x", "10.0.0.2"));
  // The copy is checked in both directions: the updates above must not show in it, and this write
  // must not reach the table.
  before.at("orvane")[0].Role = "changed by the caller";
  EXPECT_EQ(before.size(), 1u);
  ASSERT_EQ(before.at("orvane").size(), 1u);
  EXPECT_EQ(before.at("orvane")[0].Version, "1");
  const Snapshot after = t.table.Discovered();
  EXPECT_EQ(after.at("orvane")[0].Role, "orvane");
  EXPECT_EQ(after.at("orvane")[0].Version, "2");
}

TEST(PeerTable, SweepRemovesOnlyEntriesOlderThanTheLimitAndKeepsTheAgentRole) {
  FakeClockTable t;
  t.table.UpdateInfo(Peer("orvane", "10.0.0.1"));
  *t.now += nanoseconds(1);
  t.table.UpdateInfo(Peer("orvane", "10.0.0.2"));
  *t.now += seconds(10) - nanoseconds(1);  // first exactly 10 s old, second just under
  // The limit is strict: an entry exactly 10 s old stays, and goes one nanosecond later.
  t.table.Sweep();
  EXPECT_EQ(t.table.Discovered().at("orvane").size(), 2u);
  *t.now += nanoseconds(1);  // first now older than 10 s
  t.table.Sweep();
  EXPECT_EQ(Addresses(t.table.Discovered().at("orvane")), (std::vector<std::string>{"10.0.0.2"}));
  *t.now += seconds(1);
  t.table.Sweep();
  const Snapshot s = t.table.Discovered();
  ASSERT_EQ(s.count("orvane"), 1u);
  EXPECT_TRUE(s.at("orvane").empty());
  EXPECT_EQ(SnapshotJson(s), R"({"orvane":null})");
  t.table.UpdateInfo(Peer("orvane", "10.0.0.3"));
  // The first 12 characters are enough to show that null has become a list again.
  EXPECT_EQ(SnapshotJson(t.table.Discovered()).substr(0, 12), R"({"orvane":[{)");
}

// Only "orvane" and "orvane-ui" stay (as null) once empty; any other role
// leaves with its last entry, so the table holds no more than the live
// senders put there.
TEST(PeerTable, OtherRolesLeaveWithTheirLastEntry) {
  FakeClockTable t;
  t.table.UpdateInfo(Peer("orvane", "10.0.0.1"));
  t.table.UpdateInfo(Peer("orvane-ui", "10.0.0.1"));
  t.table.UpdateInfo(Peer("printer", "10.0.0.1"));
  t.table.UpdateInfo(Peer("", "10.0.0.2"));
  *t.now += seconds(6);
  t.table.UpdateInfo(Peer("printer", "10.0.0.3"));  // keeps the role alive
  *t.now += seconds(5);
  t.table.Sweep();
  // rfind with position 0 tests for a prefix. At 11 s the four entries from the start are gone,
  // and the printer entry made at 6 s is 5 s old.
  EXPECT_EQ(SnapshotJson(t.table.Discovered()).rfind(R"({"orvane":null,"orvane-ui":null,"printer":[{)", 0),
            0u);
  EXPECT_EQ(Addresses(t.table.Discovered().at("printer")), (std::vector<std::string>{"10.0.0.3"}));
  *t.now += seconds(6);
  // At 17 s the last printer entry is 11 s old and goes, and its role with it.
  t.table.Sweep();
  EXPECT_EQ(SnapshotJson(t.table.Discovered()), R"({"orvane":null,"orvane-ui":null})");
  t.table.UpdateInfo(Peer("printer", "10.0.0.1"));  // heard again: back
  EXPECT_EQ(t.table.Discovered().count("printer"), 1u);
}

TEST(PeerTable, LimitsKeepNewEntriesOutButAlwaysRefreshListedOnes) {
  struct Case {
    const char* name;
    PeerLimits limits;
    // Entries tried in order: role, address; and whether each gets in.
    std::vector<std::tuple<std::string, std::string, bool>> tries;
  };
  const Case cases[] = {
      {"per sender",
       {.perSender = 2, .roles = 64, .entries = 100},
       {{"a", "10.0.0.1", true},
        {"b", "10.0.0.1", true},
        {"c", "10.0.0.1", false},   // third role of one sender
        {"c", "10.0.0.2", true},    // another sender is fine
        {"a", "10.0.0.1", true}}},  // a refresh always is
      {"roles",
       {.perSender = 8, .roles = 2, .entries = 100},
       {{"a", "10.0.0.1", true}, {"b", "10.0.0.2", true}, {"c", "10.0.0.3", false}, {"a", "10.0.0.3", true}}},
      {"entries",
       {.perSender = 8, .roles = 64, .entries = 3},
       {{"a", "10.0.0.1", true},
        {"a", "10.0.0.2", true},
        {"b", "10.0.0.3", true},
        {"a", "10.0.0.4", false},
        {"b", "10.0.0.3", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto now = std::make_shared<TimePoint>(TimePoint{} + hours(1));
    PeerTable table([now] { return *now; }, c.limits);
    for (const auto& [role, address, in] : c.tries) {
      EXPECT_EQ(table.UpdateInfo(Peer(role, address)), in) << role << " " << address;
      const Snapshot s = table.Discovered();
      // A refused role may have no key, and at() would throw for it.
      const std::vector<std::string> listedAddresses =
          s.count(role) ? Addresses(s.at(role)) : std::vector<std::string>{};
      // Comparing with 1 also catches an address listed twice.
      const bool listed = std::count(listedAddresses.begin(), listedAddresses.end(), address) == 1;
      EXPECT_EQ(listed, in) << role << " " << address;
    }
  }
}

// A full table never keeps a new agent out: it takes the place of the entry
// heard least recently (of another role first; of its own address when
// that address is at its bound). Any other new entry takes free room only.
TEST(PeerTable, NewAgentTakesThePlaceOfTheLeastRecentlyHeard) {
  struct Try {
    std::string role, address;
  };
  struct Case {
    const char* name;
    PeerLimits limits;
    std::vector<Try> before;  // entered one second apart, in this order
    Try arriving;
    bool in;
    std::vector<std::string> gone;  // "role address" no longer listed
  };
  const Case cases[] = {
      {"all agents: the one heard longest ago goes",
       {.perSender = 8, .roles = 64, .entries = 3},
       {{"orvane", "10.0.0.1"}, {"orvane", "10.0.0.2"}, {"orvane", "10.0.0.3"}, {"orvane", "10.0.0.1"}},
       {"orvane", "10.0.0.9"},
       true,
       {"orvane 10.0.0.2"}},
      {"another role goes before an older agent",
       {.perSender = 8, .roles = 64, .entries = 3},
       {{"orvane", "10.0.0.1"}, {"orvane-ui", "10.0.0.2"}, {"printer", "10.0.0.3"}},
       {"orvane", "10.0.0.9"},
       true,
       {"orvane-ui 10.0.0.2"}},
      {"a role emptied by it leaves the table",
       {.perSender = 8, .roles = 64, .entries = 2},
       {{"printer", "10.0.0.3"}, {"orvane", "10.0.0.1"}},
       {"orvane", "10.0.0.9"},
       true,
       {"printer 10.0.0.3"}},
      {"a new entry of another role is kept out",
       {.perSender = 8, .roles = 64, .entries = 3},
       {{"orvane", "10.0.0.1"}, {"orvane-ui", "10.0.0.2"}, {"printer", "10.0.0.3"}},
       {"orvane-ui", "10.0.0.9"},
       false,
       {}},
      {"an address at its bound gives up one of its own entries",
       {.perSender = 2, .roles = 64, .entries = 100},
       {{"a", "10.0.0.1"}, {"x", "10.0.0.2"}, {"b", "10.0.0.1"}},
       {"orvane", "10.0.0.1"},
       true,
       {"a 10.0.0.1"}},
      {"a role bound does not keep agents out",
       {.perSender = 8, .roles = 2, .entries = 100},
       {{"a", "10.0.0.1"}, {"b", "10.0.0.2"}},
       {"orvane", "10.0.0.3"},
       true,
       {}},
      {"nor panels",
       {.perSender = 8, .roles = 2, .entries = 100},
       {{"a", "10.0.0.1"}, {"b", "10.0.0.2"}},
       {"orvane-ui", "10.0.0.3"},
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto now = std::make_shared<TimePoint>(TimePoint{} + hours(1));
    PeerTable table([now] { return *now; }, c.limits);
    for (const auto& t : c.before) {
      // The later checks count on all of these being in, so a refusal ends the test here.
      ASSERT_TRUE(table.UpdateInfo(Peer(t.role, t.address)));
      *now += seconds(1);
    }
    auto listed = [&](const std::string& role, const std::string& address) {
      const Snapshot s = table.Discovered();
      if (s.count(role) == 0) return false;
      const auto list = Addresses(s.at(role));
      return std::count(list.begin(), list.end(), address) == 1;
    };
    EXPECT_EQ(table.UpdateInfo(Peer(c.arriving.role, c.arriving.address)), c.in);
    EXPECT_EQ(listed(c.arriving.role, c.arriving.address), c.in);
    // The strings have the same form as key below, role, blank, address, so they compare directly;
    // an entry not named here must still be listed.
    std::set<std::string> gone(c.gone.begin(), c.gone.end());
    for (const auto& t : c.before) {
      const std::string key = t.role + " " + t.address;
      EXPECT_EQ(listed(t.role, t.address), gone.count(key) == 0) << key;
    }
    std::size_t entries = 0;
    for (const auto& [role, list] : table.Discovered()) {
      entries += list.size();
      if (role != "orvane" && role != "orvane-ui") {
        EXPECT_FALSE(list.empty()) << role;
      }
    }
    // A newcomer must replace an entry, not be added on top of a full table.
    EXPECT_LE(entries, c.limits.entries);
  }
}

// More spoofed agents than the table has room for (20 for 16), each heard
// once a second, and a real one that starts later: each of its datagrams
// gets it listed, and it stays until room-many others were heard after it.
TEST(PeerTable, RealAgentGetsInAmongMoreSpoofedAgentsThanThereIsRoom) {
  FakeClockTable t;
  // This table shares t's clock but has its own small limits.
  PeerTable table([now = t.now] { return *now; }, {.perSender = 8, .roles = 64, .entries = 16});
  auto spoofed = [](int n) { return Peer("orvane", "10.1.0." + std::to_string(n)); };
  // A round of 20 senders 50 ms apart takes one second. With 16 places, a sender finds its old
  // entry already pushed out when its turn comes again, so it enters as new.
  for (int second = 0; second < 5; ++second) {
    for (int n = 0; n < 20; ++n) {
      table.UpdateInfo(spoofed(n));
      *t.now += milliseconds(50);
    }
  }
  EXPECT_EQ(table.Discovered().at("orvane").size(), 16u);
  for (int second = 0; second < 5; ++second) {
    EXPECT_TRUE(table.UpdateInfo(Peer("orvane", "192.168.1.20", "real")));
    for (int n = 0; n < 20; ++n) {
      const auto list = Addresses(table.Discovered().at("orvane"));
      // The check runs before spoofed agent n is entered, when n others have been heard after the
      // real one. At n = 15 they fill the 16 places together with it; entering number 15 pushes it
      // out, so it is missing from n = 16 on. The real agent and spoofed agent 0 carry the same
      // time, so this tie has to go against the one entered first.
      EXPECT_EQ(std::count(list.begin(), list.end(), "192.168.1.20"), n <= 15 ? 1 : 0) << second << " " << n;
      EXPECT_EQ(list.size(), 16u);
      table.UpdateInfo(spoofed(n));
      *t.now += milliseconds(50);
    }
  }
}

TEST(PeerTable, ExpiryGivesTheRoomBack) {
  FakeClockTable t;
  PeerTable table([now = t.now] { return *now; }, {.perSender = 2, .roles = 3, .entries = 3});
  EXPECT_TRUE(table.UpdateInfo(Peer("a", "10.0.0.1")));
  EXPECT_TRUE(table.UpdateInfo(Peer("b", "10.0.0.1")));
  // Refused by the bound of two entries per address.
  EXPECT_FALSE(table.UpdateInfo(Peer("c", "10.0.0.1")));
  *t.now += seconds(11);
  table.Sweep();
  EXPECT_TRUE(table.Discovered().empty());
  EXPECT_TRUE(table.UpdateInfo(Peer("c", "10.0.0.1")));
  EXPECT_TRUE(table.UpdateInfo(Peer("d", "10.0.0.1")));
  EXPECT_TRUE(table.UpdateInfo(Peer("d", "10.0.0.2")));
  // Roles c and d leave room for a third role, so it is the bound of three entries that refuses e.
  EXPECT_FALSE(table.UpdateInfo(Peer("e", "10.0.0.3")));  // three entries again
}

TEST(SnapshotJson, RolesInByteOrderEmptyAsNull) {
  EXPECT_EQ(SnapshotJson({}), "{}");
  Snapshot s;
  Info ui = Peer("orvane-ui", "127.0.0.1", "v1.0.7");
  Info agent = Peer("orvane", "10.0.0.5", "2.1");
  agent.FriendlyName = "前台";
  // The output does not follow the order of insertion: Z sorts before lower-case letters, and
  // orvane before orvane-ui because it is its prefix.
  s["orvane-ui"] = {ui};
  s["orvane"] = {agent};
  s["Zeta"] = {};
  EXPECT_EQ(SnapshotJson(s),
            R"({"Zeta":null,"orvane":[{"role":"orvane","friendly_name":"前台","uuid":"","version":"2.1",)"
            R"("build_date":"","runtime":"","address":"10.0.0.5","platform":"","arch":"",)"
            R"("started_on":"0001-01-01T00:00:00Z"}],"orvane-ui":[{"role":"orvane-ui","uuid":"",)"
            R"("version":"v1.0.7","build_date":"","runtime":"","address":"127.0.0.1","platform":"",)"
            R"("arch":"","started_on":"0001-01-01T00:00:00Z"}]})");
}

TEST(PeerTable, ConcurrentWritersReadersAndSweepsKeepOneEntryPerAddress) {
  PeerTable table;
  std::atomic<bool> done{false};
  // The 50 ms limit lets entries expire while the writers add them back. The threads are declared
  // after table, so they are stopped and joined before it is destroyed.
  std::jthread expiry([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      table.Sweep(milliseconds(50));
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  std::jthread reader([&] {
    while (!done) {
      const std::string json = SnapshotJson(table.Discovered());
      ASSERT_EQ(json.front(), '{');
    }
  });
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&table, w] {
      for (int n = 0; n < 2000; ++n) {
        // n % 50 gives fifty addresses and n % 2 splits them between the two roles, so all four
        // writers compete for the same entries.
        table.UpdateInfo(
            Peer(n % 2 ? "orvane" : "orvane-ui", "10.0.0." + std::to_string(n % 50), std::to_string(w)));
      }
    });
  }
  // Clearing the vector destroys the writers' jthreads, which joins them. done must be set before
  // the join below, or the reader would loop for ever.
  writers.clear();
  done = true;
  reader.join();
  for (const auto& [role, list] : table.Discovered()) {
    std::set<std::string> unique;
    // insert reports false for an address that is already in the set, which is how a duplicate
    // shows.
    for (const auto& i : list) EXPECT_TRUE(unique.insert(i.Address).second) << role << " " << i.Address;
    EXPECT_LE(list.size(), 50u);
  }
}

}  // namespace
}  // namespace orvane::discovery
