/*
 * Feeds chosen sequences of sender addresses and payload sizes to a SenderTable and compares what
 * it lists, and how many bytes it holds, with figures worked out by hand. The first test is driven
 * by a table of cases: each gets a fresh SenderTable with its own limits, hears its datagrams in
 * order, and then has the resulting list checked entry by entry and against both bounds. The
 * second follows one address through a long, a short and an empty payload to see that replaced
 * memory is given back.
 */
#include "discovery/sender_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::discovery {
namespace {

using namespace std::chrono;

// The pointer refers into the caller's vector, so it lasts only while that vector lives unchanged;
// null means the address is not listed.
const Sender* Find(const std::vector<Sender>& list, const std::string& address) {
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const Sender& s) { return s.address == address; });
  return it == list.end() ? nullptr : &*it;
}

std::size_t KeptBytes(const std::vector<Sender>& list) {
  std::size_t bytes = 0;
  for (const auto& s : list) bytes += s.payload.size();
  return bytes;
}

// The run's sender table holds at most so many senders and so many payload
// bytes, whatever arrives; a listed sender is always refreshed.
TEST(SenderTable, BoundedByCountAndBytes) {
  struct Heard {
    std::string address;
    std::size_t bytes;
  };
  struct Expect {
    std::string address;
    std::size_t bytes;  // its payload's size as listed
    bool kept;
  };
  struct Case {
    const char* name;
    SenderLimits limits;
    std::vector<Heard> heard;
    std::vector<Expect> listed;  // exactly these senders
  };
  // The fourth case, bound 100: 95 fits because the 90 it replaces no longer counts, and 5 more
  // makes exactly 100. The 200 is refused and its sender's 95 goes too, leaving 5, so a further
  // 100 would make 105 and is refused.
  const Case cases[] = {
      {"count: later senders are not listed",
       {.senders = 2, .payloadBytes = 1000},
       {{"10.0.0.1", 10}, {"10.0.0.2", 10}, {"10.0.0.3", 10}},
       {{"10.0.0.1", 10, true}, {"10.0.0.2", 10, true}}},
      {"count: a listed sender is refreshed",
       {.senders = 2, .payloadBytes = 1000},
       {{"10.0.0.1", 10}, {"10.0.0.2", 10}, {"10.0.0.3", 10}, {"10.0.0.1", 30}},
       {{"10.0.0.1", 30, true}, {"10.0.0.2", 10, true}}},
      {"bytes: a payload beyond the bound is not kept, its sender is listed",
       {.senders = 10, .payloadBytes = 100},
       {{"10.0.0.1", 60}, {"10.0.0.2", 60}, {"10.0.0.3", 40}},
       {{"10.0.0.1", 60, true}, {"10.0.0.2", 0, false}, {"10.0.0.3", 40, true}}},
      {"bytes: a sender's new payload replaces its old one in the count",
       {.senders = 10, .payloadBytes = 100},
       {{"10.0.0.1", 90}, {"10.0.0.1", 95}, {"10.0.0.2", 5}, {"10.0.0.1", 200}, {"10.0.0.3", 100}},
       {{"10.0.0.1", 0, false}, {"10.0.0.2", 5, true}, {"10.0.0.3", 0, false}}},
      {"bytes: a largest datagram from every sender",
       {.senders = 100, .payloadBytes = 200000},
       {{"10.0.0.1", 65507}, {"10.0.0.2", 65507}, {"10.0.0.3", 65507}, {"10.0.0.4", 65507}},
       {{"10.0.0.1", 65507, true},
        {"10.0.0.2", 65507, true},
        {"10.0.0.3", 65507, true},
        {"10.0.0.4", 0, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderTable table(c.limits);
    char fill = 'a';
    for (const auto& h : c.heard) table.Heard(h.address, std::string(h.bytes, fill++));
    const std::vector<Sender> list = table.List();
    // Equal sizes plus a successful lookup of each expected address make the match exact without
    // relying on the list's order, as the addresses within a case are distinct.
    EXPECT_EQ(list.size(), c.listed.size());
    for (const auto& e : c.listed) {
      const Sender* s = Find(list, e.address);
      // Must be an ASSERT: the checks below dereference s.
      ASSERT_NE(s, nullptr) << e.address;
      EXPECT_EQ(s->payload.size(), e.bytes) << e.address;
      EXPECT_EQ(s->payloadKept, e.kept) << e.address;
    }
    EXPECT_LE(list.size(), c.limits.senders);
    EXPECT_LE(KeptBytes(list), c.limits.payloadBytes);
    EXPECT_LE(table.HeldPayloadBytes(), c.limits.payloadBytes);
  }
}

// The last payload is what is listed, and the table holds no more memory for
// it than its size: a short payload after a long one gives the long one's
// buffer back.
TEST(SenderTable, KeepsTheLastPayloadInNoMoreThanItsSize) {
  // The bound is far above 65507, so a drop in the held bytes comes from the replacement and not
  // from the limit.
  SenderTable table({.senders = 10, .payloadBytes = 1 << 20});
  const auto first = steady_clock::now();
  table.Heard("10.0.0.1", std::string(65507, 'x'), first);
  EXPECT_GE(table.HeldPayloadBytes(), 65507u);
  table.Heard("10.0.0.1", std::string(200, 'y'), first + seconds(1));
  const std::vector<Sender> list = table.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].payload, std::string(200, 'y'));
  EXPECT_EQ(list[0].lastSeen, first + seconds(1));
  // Leaves some room above the 200 bytes kept, yet fails if the 65507-byte buffer is still held.
  EXPECT_LT(table.HeldPayloadBytes(), 1000u);
  table.Heard("10.0.0.1", "", first + seconds(2));
  EXPECT_EQ(table.HeldPayloadBytes(), 0u);
  EXPECT_EQ(table.List()[0].payload, "");
}

}  // namespace
}  // namespace orvane::discovery
