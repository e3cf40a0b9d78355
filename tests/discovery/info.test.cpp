/*
 * Checks how a discovery record becomes JSON, how it is read back, and how its start time is
 * written and parsed. InfoJson writes a record; DecodeInfo reads one, keeps the fields that are
 * good and reports through its result whether something was wrong. RecordFromDatagram takes the
 * same JSON but sets the address from the sender and caps the text lengths. Several tests compare
 * the InfoJson text of a decoded record, so that one string also covers the fields that should
 * have stayed empty.
 */
#include "discovery/info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <boost/json/parse.hpp>
#include <regex>

#include "discovery/announcer.h"
#include "discovery/build_target.h"
#include "log/logger.h"

namespace orvane::discovery {
namespace {

using namespace std::chrono;

// ASSERT needs a function that returns void, so this uses EXPECT: a text that fails to parse is
// reported and the time is returned all the same.
ZonedTime At(std::string_view text) {
  ZonedTime t;
  EXPECT_TRUE(ParseRfc3339(text, t)) << text;
  return t;
}

// OwnRecord fills in the runtime, platform, arch and start time of this build, so the test
// overwrites all four to get fixed bytes. friendly_name, address and mac are left out when empty,
// while uuid and build_date are still written.
TEST(InfoJson, PanelRecordIsTheDocumentedBytes) {
  // A panel started at 09:15:27.1234567 local time on 4 March 2025, eight hours ahead of UTC.
  Info own = OwnRecord(kPanelRole, "v1.0.7", "");
  own.Runtime = "go1.23.2";
  own.Platform = "windows";
  own.Arch = "386";
  // FromSystem takes the UTC instant and the offset in seconds: 01:15:27 plus 28800 s prints as
  // 09:15:27. The 123456700 ns lose their trailing zeros and print as .1234567.
  own.StartedOn =
      ZonedTime::FromSystem(sys_days{year{2025} / March / 4} + 1h + 15min + 27s + 123456700ns, 8 * 3600);
  const std::string expected =
      R"({"role":"orvane-ui","uuid":"","version":"v1.0.7","build_date":"","runtime":"go1.23.2",)"
      R"("platform":"windows","arch":"386","started_on":"2025-03-04T09:15:27.1234567+08:00"})";
  EXPECT_EQ(InfoJson(own), expected);
  EXPECT_EQ(InfoJson(own).size(), 169u);
}

TEST(InfoJson, OptionalKeysAppearWhenSetInTableOrder) {
  Info i;
  i.Role = "orvane";
  i.FriendlyName = "前台";
  i.Serial = "u-1";
  i.Version = "2.0";
  i.BuildDate = "2025-01-01";
  i.Runtime = "go1.22";
  i.Address = "192.168.1.20";
  i.Platform = "linux";
  i.Arch = "arm64";
  i.MAC = "aa:bb:cc:dd:ee:ff";
  i.StartedOn = At("2024-12-31T23:59:59Z");
  EXPECT_EQ(
      InfoJson(i),
      R"({"role":"orvane","friendly_name":"前台","uuid":"u-1","version":"2.0","build_date":"2025-01-01",)"
      R"("runtime":"go1.22","address":"192.168.1.20","platform":"linux","arch":"arm64",)"
      R"("mac":"aa:bb:cc:dd:ee:ff","started_on":"2024-12-31T23:59:59Z"})");
}

TEST(InfoJson, EscapesTextAndReplacesInvalidUtf8) {
  Info i;
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and f is one.
  i.Role = std::string(
      "a\"b\\c\nd\te\x01"
      "f\xff"
      "g",
      13);
  const std::string json = InfoJson(i);
  // The 38 bytes are 9 up to the value, 24 for the escaped value and 5 after it. In the value \x01
  // grows to six bytes and the stray \xff to the three of U+FFFD.
  EXPECT_EQ(json.substr(0, 38), "{\"role\":\"a\\\"b\\\\c\\nd\\te\\u0001f\xEF\xBF\xBDg\",\"uu");
  boost::system::error_code ec;
  auto doc = boost::json::parse(json, ec);
  ASSERT_FALSE(ec) << json;
  EXPECT_EQ(doc.at("role").as_string(),
            "a\"b\\c\nd\te\x01"
            "f\xEF\xBF\xBD"
            "g");
}

struct TimeCase {
  const char* name;
  ZonedTime time;
  const char* text;
};

// The fraction is printed with as many digits as it needs, up to nine, and left out for a whole
// second. The offset moves the printed clock, date included: 01:15:27 UTC at -05:30 is 19:45:27 on
// the day before.
TEST(StartedOn, FormatsRfc3339) {
  const auto base = sys_days{year{2025} / March / 4} + 1h + 15min + 27s;
  const TimeCase cases[] = {
      {"zero time", ZonedTime{}, "0001-01-01T00:00:00Z"},
      {"whole second UTC", ZonedTime::FromSystem(base, 0), "2025-03-04T01:15:27Z"},
      {"half second", ZonedTime::FromSystem(base + 500ms, 0), "2025-03-04T01:15:27.5Z"},
      {"one nanosecond", ZonedTime::FromSystem(base + 1ns, 0), "2025-03-04T01:15:27.000000001Z"},
      {"nine digits", ZonedTime::FromSystem(base + 987654321ns, 0), "2025-03-04T01:15:27.987654321Z"},
      {"negative offset crosses the day", ZonedTime::FromSystem(base, -(5 * 3600 + 30 * 60)),
       "2025-03-03T19:45:27-05:30"},
      {"before 1970", ZonedTime::FromSystem(sys_days{year{1969} / December / 31} + 23h, 3600),
       "1970-01-01T00:00:00+01:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRfc3339(c.time), c.text) << c.name;
}

TEST(StartedOn, ParsingKeepsTheOffset) {
  // These texts are already in the form FormatRfc3339 writes, so they must come back unchanged. In
  // the last one the offset is under an hour, so its minus sign cannot be carried by the hour
  // value 00.
  const char* texts[] = {"2025-03-04T09:15:27.1234567+08:00", "2024-02-29T23:59:59.9-03:00",
                         "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999+14:00",
                         "2000-01-01T00:00:00-00:30"};
  for (const char* text : texts) EXPECT_EQ(FormatRfc3339(At(text)), text);
  EXPECT_TRUE(At("0001-01-01T00:00:00Z").IsZero());
  // The seconds count is in UTC, so two texts for the same instant agree whatever their offsets.
  EXPECT_EQ(At("2025-03-04T09:15:27+08:00").secondsSinceYear1, At("2025-03-04T01:15:27Z").secondsSinceYear1);
  EXPECT_EQ(FormatRfc3339(At("2025-03-04T09:15:27+00:00")), "2025-03-04T09:15:27Z");
  // A tenth fraction digit is accepted but does not fit in nanoseconds, so it is gone on output.
  EXPECT_EQ(FormatRfc3339(At("2025-03-04T09:15:27.1234567891Z")), "2025-03-04T09:15:27.123456789Z");
}

TEST(StartedOn, RejectsMalformedText) {
  // Near misses of the valid form: 2025 has no 29 February, hour 24 and second 60 are out of
  // range, a dot needs digits after it, the offset hour needs two digits, and nothing may stand
  // before or after the time.
  const char* bad[] = {"",
                       "2025-03-04",
                       "2025-03-04 09:15:27Z",
                       "2025-03-04T09:15:27",
                       "2025-02-29T00:00:00Z",
                       "2025-13-01T00:00:00Z",
                       "2025-03-04T24:00:00Z",
                       "2025-03-04T09:60:00Z",
                       "2025-03-04T09:15:60Z",
                       "2025-03-04T09:15:27.Z",
                       "2025-03-04T09:15:27+8:00",
                       "2025-03-04T09:15:27+08:60",
                       "2025-03-04T09:15:27Zjunk",
                       "+2025-03-04T09:15:27Z"};
  for (const char* text : bad) {
    ZonedTime t;
    EXPECT_FALSE(ParseRfc3339(text, t)) << text;
    EXPECT_TRUE(t.IsZero()) << text;
  }
}

TEST(DecodeInfo, ReadsEveryKeyBack) {
  const std::string json =
      R"({"role":"orvane","friendly_name":"前台","uuid":"u-1","version":"2.0","build_date":"b",)"
      R"("runtime":"go1.22","address":"10.1.1.1","platform":"linux","arch":"arm64","mac":"m",)"
      R"("started_on":"2025-03-04T09:15:27.1234567+08:00","extra":{"nested":[1,2]}})";
  Info i;
  EXPECT_TRUE(DecodeInfo(json, i));
  EXPECT_EQ(i.Role, "orvane");
  EXPECT_EQ(i.FriendlyName, "前台");
  EXPECT_EQ(i.Serial, "u-1");
  EXPECT_EQ(i.MAC, "m");
  EXPECT_EQ(i.StartedOn.offsetSeconds, 8 * 3600);
  // The payload has its keys in the order InfoJson writes them, so the expected text is the
  // payload cut before the unknown key extra and closed again.
  EXPECT_EQ(InfoJson(i), json.substr(0, json.find(R"(,"extra")")) + "}");
}

TEST(DecodeInfo, KeepsWhatDecodedWhenAFieldIsWrong) {
  struct Case {
    const char* name;
    const char* payload;
    bool ok;
    const char* json;  // the record after decoding
  };
  // A field of the wrong type makes the result false, yet the fields around it are kept: version 7
  // is dropped while role and uuid are read. A null leaves its field empty and is no error. Text
  // that is not a whole JSON object leaves the record empty, so with \xff outside the string even
  // the role before it is lost.
  const Case cases[] = {
      {"number for text", R"({"role":"orvane","version":7,"uuid":"abc"})", false,
       R"({"role":"orvane","uuid":"abc","version":"","build_date":"","runtime":"","platform":"","arch":"","started_on":"0001-01-01T00:00:00Z"})"},
      {"malformed started_on", R"({"started_on":"yesterday","role":"orvane","arch":"amd64"})", false,
       R"({"role":"orvane","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"amd64","started_on":"0001-01-01T00:00:00Z"})"},
      {"nulls leave fields empty", R"({"role":null,"uuid":"x","started_on":null})", true,
       R"({"role":"","uuid":"x","version":"","build_date":"","runtime":"","platform":"","arch":"","started_on":"0001-01-01T00:00:00Z"})"},
      {"plain text", "hello there", false,
       R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","started_on":"0001-01-01T00:00:00Z"})"},
      {"array", R"([{"role":"orvane"}])", false,
       R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","started_on":"0001-01-01T00:00:00Z"})"},
      {"invalid UTF-8 in a string", "{\"role\":\"or\xffvane\"}", true,
       "{\"role\":\"or\xEF\xBF\xBD"
       "vane\""
       R"(,"uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","started_on":"0001-01-01T00:00:00Z"})"},
      {"invalid UTF-8 outside a string", "{\"role\":\"orvane\"\xff}", false,
       R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","started_on":"0001-01-01T00:00:00Z"})"},
      {"empty", "", false,
       R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","started_on":"0001-01-01T00:00:00Z"})"},
  };
  for (const auto& c : cases) {
    Info i;
    EXPECT_EQ(DecodeInfo(c.payload, i), c.ok) << c.name;
    EXPECT_EQ(InfoJson(i), c.json) << c.name;
  }
}

TEST(DecodeInfo, NestingTooDeepFailsWithoutHarm) {
  Info i;
  // A parser that recurses for each bracket without a depth limit could run out of stack here; the
  // call has to come back with false.
  EXPECT_FALSE(DecodeInfo(std::string(100000, '['), i));
  EXPECT_TRUE(i.Role.empty());
}

TEST(RecordFromDatagram, AddressIsAlwaysTheSenders) {
  Info fromJson = RecordFromDatagram("192.168.1.20", R"({"role":"orvane","address":"6.6.6.6"})");
  EXPECT_EQ(fromJson.Address, "192.168.1.20");
  EXPECT_EQ(fromJson.Role, "orvane");
  // Text that does not decode still gives a record, with the sender's address as its one filled
  // field.
  Info fromText = RecordFromDatagram("10.0.0.9", "plain text");
  EXPECT_EQ(InfoJson(fromText),
            R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","address":"10.0.0.9",)"
            R"("platform":"","arch":"","started_on":"0001-01-01T00:00:00Z"})");
}

// An agent whose name is in a legacy encoding (Latin-1 here) still shows
// with every field; each byte that is not UTF-8 reads as U+FFFD.
TEST(DecodeInfo, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string payload =
      "{\"role\":\"orvane\",\"friendly_name\":\"Caf\xE9 N\xFCrnberg\",\"uuid\":\"u-1\",\"version\":\"2.4.0\","
      "\"build_date\":\"2025-01-02\",\"runtime\":\"go1.23.2\",\"platform\":\"linux\",\"arch\":\"arm\xFF\","
      "\"mac\":\"aa:bb\",\"started_on\":\"2025-03-04T09:15:27+08:00\"}";
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Replacement goes byte by byte, not once per broken sequence: the two bytes of the truncated
  // case give two marks, the three of the surrogate give three.
  const Case texts[] = {
      {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
      {"truncated sequence", "a\xE4\xB8", "a" + fffd + fffd},
      {"overlong form", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"valid text stays", "前台", "前台"},
  };
  Info i;
  ASSERT_TRUE(DecodeInfo(payload, i));
  EXPECT_EQ(i.Role, "orvane");
  EXPECT_EQ(i.FriendlyName, "Caf" + fffd + " N" + fffd + "rnberg");
  EXPECT_EQ(i.Serial, "u-1");
  EXPECT_EQ(i.Version, "2.4.0");
  EXPECT_EQ(i.BuildDate, "2025-01-02");
  EXPECT_EQ(i.Runtime, "go1.23.2");
  EXPECT_EQ(i.Platform, "linux");
  EXPECT_EQ(i.Arch, "arm" + fffd);
  EXPECT_EQ(i.MAC, "aa:bb");
  EXPECT_EQ(FormatRfc3339(i.StartedOn), "2025-03-04T09:15:27+08:00");
  for (const auto& c : texts) {
    Info t;
    // The truncated sequence runs right up to the closing quote, which must not be taken as part
    // of it.
    EXPECT_TRUE(DecodeInfo("{\"uuid\":\"" + c.in + "\"}", t)) << c.name;
    EXPECT_EQ(t.Serial, c.out) << c.name;
  }
}

// What one datagram can put into the table is bounded: the role to 64
// bytes, every other text to 128, cut between characters.
TEST(RecordFromDatagram, LongTextsAreCutAtACharacterBoundary) {
  const std::string longRole(1024, 'r');
  std::string longName;
  for (int n = 0; n < 100; ++n) longName += "台";  // 3 bytes each
  const std::string payload = R"({"role":")" + longRole + R"(","friendly_name":")" + longName +
                              R"(","uuid":")" + std::string(500, 'u') + R"(","version":"1"})";
  const Info i = RecordFromDatagram("10.0.0.1", payload);
  EXPECT_EQ(i.Role, std::string(kMaxRoleBytes, 'r'));
  EXPECT_EQ(i.Serial, std::string(kMaxFieldBytes, 'u'));
  EXPECT_EQ(i.FriendlyName.size(), 126u);  // 42 whole characters, not 128 bytes
  EXPECT_EQ(i.FriendlyName, longName.substr(0, 126));
  EXPECT_EQ(i.Version, "1");
  Info again;
  ASSERT_TRUE(DecodeInfo(InfoJson(i), again));  // still valid text
  // A cut inside a character would leave broken bytes that read back as U+FFFD, and the names
  // would differ.
  EXPECT_EQ(again.FriendlyName, i.FriendlyName);
}

// A cut text holds no more memory than its cap, however long it came: the
// peer table keeps these for every sender it lists.
TEST(RecordFromDatagram, CutTextsHoldNoMoreMemoryThanTheirCap) {
  const std::string huge(60000, 'z');
  std::string payload = R"({"role":")" + huge + '"';
  for (const char* key :
       {"friendly_name", "uuid", "version", "build_date", "runtime", "platform", "arch", "mac"})
    payload += std::string(",\"") + key + "\":\"" + huge + '"';
  payload += '}';
  const Info i = RecordFromDatagram("10.0.0.1", payload);
  // text is a reference so that capacity() is read from the record's own string; a copy would have
  // a capacity of its own and prove nothing.
  const struct {
    const char* name;
    const std::string& text;
    std::size_t cap;
  } fields[] = {{"role", i.Role, kMaxRoleBytes},
                {"friendly_name", i.FriendlyName, kMaxFieldBytes},
                {"uuid", i.Serial, kMaxFieldBytes},
                {"version", i.Version, kMaxFieldBytes},
                {"build_date", i.BuildDate, kMaxFieldBytes},
                {"runtime", i.Runtime, kMaxFieldBytes},
                {"platform", i.Platform, kMaxFieldBytes},
                {"arch", i.Arch, kMaxFieldBytes},
                {"mac", i.MAC, kMaxFieldBytes}};
  for (const auto& f : fields) {
    EXPECT_EQ(f.text, std::string(f.cap, 'z')) << f.name;
    // Shortening a string usually keeps its old buffer, so the length check alone would pass with
    // 60000 bytes still held.
    EXPECT_LE(f.text.capacity(), f.cap) << f.name;
  }
  std::string cut = huge;
  TruncateUtf8(cut, 10);
  EXPECT_EQ(cut, "zzzzzzzzzz");
  // The bound is looser than the ten bytes kept because std::string commonly has a small built-in
  // buffer that capacity() counts.
  EXPECT_LT(cut.capacity(), 100u);
}

TEST(OwnRecord, TellsTheTruthAboutThisBuild) {
  const auto before = system_clock::now();
  const Info own = OwnRecord(kPanelRole, "v1.0.7", "");
  const auto after = system_clock::now();
  EXPECT_EQ(own.Role, "orvane-ui");
  EXPECT_EQ(own.Version, "v1.0.7");
  EXPECT_TRUE(own.Serial.empty() && own.FriendlyName.empty() && own.MAC.empty() && own.Address.empty());
  EXPECT_TRUE(std::regex_match(own.Runtime, std::regex(R"((gcc|clang)\d+\.\d+\.\d+)"))) << own.Runtime;
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(std::string(u.sysname), "Linux");
  EXPECT_EQ(own.Platform, "linux");
  const std::string machine = u.machine;
  // uname gives the kernel's machine name, while the record uses Go's architecture names; a
  // machine other than the two listed is expected as 386.
  const std::string expectedArch = machine == "x86_64" ? "amd64" : machine == "aarch64" ? "arm64" : "386";
  EXPECT_EQ(own.Arch, expectedArch) << machine;
  // The start is the moment of the call, not a time of the process.
  const auto started = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(own.StartedOn.secondsSinceYear1 - 719162LL * 86400) + nanoseconds(own.StartedOn.nanos)));
  EXPECT_GE(started, before - milliseconds(1));  // LocalNow reads the clock itself
  EXPECT_LE(started, after);
  const log::Stamp now = log::LocalNow();
  EXPECT_EQ(own.StartedOn.offsetSeconds, now.offsetSeconds);
}

}  // namespace
}  // namespace orvane::discovery
