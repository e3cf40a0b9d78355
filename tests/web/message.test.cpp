// The envelope's text forms and the request log's small texts.
#include <gtest/gtest.h>

#include "web/http_pipeline.h"
#include "web/message.h"

namespace orvane::web {
namespace {

// Texts are compared whole, so member order, the lack of spaces and the escaping are all fixed
// here. A change to any of them fails the test even if the JSON stays equivalent.
TEST(Envelope, EncodesTheThreeMembersInOrder) {
  struct Case {
    Message m;
    std::string text;
  };
  std::vector<Case> cases = {
      {{"stats", false, "{\"connected\":false}"},
       R"({"command":"stats","success":false,"data":"{\"connected\":false}"})"},
      {{"config", true, ""}, R"({"command":"config","success":true,"data":""})"},
      {{"log", false, "a\nb\t\\ \x01 中文"},
       "{\"command\":\"log\",\"success\":false,\"data\":\"a\\nb\\t\\\\ \\u0001 中文\"}"},
      // Bytes that are not UTF-8 would make the text message invalid.
      {{"log", false, "bad\xFF\xC3"}, R"({"command":"log","success":false,"data":"bad��"})"},
  };
  for (const auto& c : cases) {
    auto e = EncodeMessage(c.m);
    // Must hold before the dereference below; a failure ends the whole test, leaving later cases
    // unrun.
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(*e, c.text);
  }
}

TEST(Envelope, DecodesWithCaseFreeNamesAndStrictTypes) {
  struct Case {
    std::string text;
    std::optional<Message> want;  // none: an error
  };
  // A missing or null member keeps its default, an unknown one is skipped and the last of two
  // duplicates wins. A wrong type is an error with no conversion, so the string "true" is not a
  // bool. The 100 nested brackets are balanced, so their error is not about a missing closer.
  std::vector<Case> cases = {
      {R"({"command":"connect","data":"10.0.0.2"})", Message{"connect", false, "10.0.0.2"}},
      {R"({"COMMAND":"config","Data":"{}","SUCCESS":true})", Message{"config", true, "{}"}},
      {R"({"cOmMaNd":"x","unknown":{"deep":[1]}})", Message{"x", false, ""}},
      {R"({"command":null,"data":null})", Message{}},
      {R"({})", Message{}},
      {"null", Message{}},
      {R"({"command":"a","command":"b"})", Message{"b", false, ""}},
      {R"({"data":1})", std::nullopt},
      {R"({"success":"true"})", std::nullopt},
      {R"({"command":["x"]})", std::nullopt},
      {R"("text")", std::nullopt},
      {R"([{"command":"x"}])", std::nullopt},
      {R"({"command":"x"} trailing)", std::nullopt},
      {R"({"command":"x")", std::nullopt},
      {"", std::nullopt},
      {std::string(100, '[') + std::string(100, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = DecodeMessage(c.text);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_FALSE(got.error().empty());
    }
  }
  // The exact wording matters here: it names the JSON kind found, the member and the type wanted.
  auto wrong = DecodeMessage(R"({"data":5})");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "cannot decode number into member \"data\" of type string");
}

// Whitespace at both ends goes, including the multi-byte U+3000, U+00A0 and U+2028, while a
// newline inside becomes a space.
TEST(Envelope, InboundTextIsNormalisedBeforeDecoding) {
  EXPECT_EQ(NormaliseInbound("  {\"a\":\n1}\n"), "{\"a\": 1}");
  EXPECT_EQ(NormaliseInbound("\n\r\t\v\f x \r\n"), "x");
  EXPECT_EQ(NormaliseInbound("\xE3\x80\x80\xC2\xA0x\xE2\x80\xA8"), "x");
  EXPECT_EQ(NormaliseInbound("a\nb"), "a b");
  EXPECT_EQ(NormaliseInbound("\n\n"), "");
  // Invalid UTF-8 is neither trimmed nor replaced at this step, unlike in encoding.
  EXPECT_EQ(NormaliseInbound("\xFFx\xFF"), "\xFFx\xFF");
}

TEST(Envelope, PlusVShowsFieldNamesAndValues) {
  EXPECT_EQ((Message{"config", false, "未连接到Orvane"}).PlusV(),
            "{Command:config Success:false Data:未连接到Orvane}");
  EXPECT_EQ((Message{"vnode_config", true, ""}).PlusV(), "{Command:vnode_config Success:true Data:}");
}

// The unit is the largest that fits, and trailing zeros of the fraction are dropped: 523100 ns
// gives 523.1µs, 1000000 ns gives 1ms. From a minute up the parts are joined, so 90 s reads 1m30s.
TEST(RequestLog, DurationsAreShortTexts) {
  using std::chrono::nanoseconds;
  struct Case {
    long long ns;
    std::string text;
  };
  for (auto c : {Case{0, "0s"}, Case{999, "999ns"}, Case{523100, "523.1µs"}, Case{1520000, "1.52ms"},
                 Case{1000000, "1ms"}, Case{1234567, "1.234567ms"}, Case{1500000000, "1.5s"},
                 Case{90000000000, "1m30s"}, Case{3723000000000, "1h2m3s"}, Case{1000, "1µs"}}) {
    EXPECT_EQ(ShortDuration(nanoseconds(c.ns)), c.text);
  }
}

TEST(RequestLog, LineForm) {
  RequestRecord r;
  std::tm t{};
  // tm counts years from 1900 and months from 0, so 124 and 11 mean December 2024.
  t.tm_year = 124;
  t.tm_mon = 11;
  t.tm_mday = 2;
  t.tm_hour = 17;
  t.tm_min = 21;
  t.tm_sec = 35;
  // A negative value lets mktime work out daylight saving for the local zone; a wrong fixed flag
  // could shift the hour.
  t.tm_isdst = -1;
  r.when = std::chrono::system_clock::from_time_t(std::mktime(&t));
  r.method = "GET";
  r.host = "127.0.0.1:20730";
  r.target = "/ws";
  r.remote = "127.0.0.1:52344";
  r.took = std::chrono::microseconds(1520);
  // No status has been set yet, which prints as three digits, 000.
  EXPECT_EQ(RequestLogLine(r),
            "2024/12/02 17:21:35 \"GET http://127.0.0.1:20730/ws HTTP/1.1\" from 127.0.0.1:52344 - 000 0B in "
            "1.52ms\n");
  r.status = 404;
  r.bodyBytes = 19;
  r.target = "/x?y=1";
  EXPECT_EQ(RequestLogLine(r),
            "2024/12/02 17:21:35 \"GET http://127.0.0.1:20730/x?y=1 HTTP/1.1\" from 127.0.0.1:52344 - 404 "
            "19B in 1.52ms\n");

  // What the peer sent is escaped inside the quotes as the main log's values
  // are: nothing of it can end the quoted request, start a line or reach a
  // terminal as a control.
  struct Case {
    std::string method, host, target;
    std::string request;  // between the quotes
  };
  const Case cases[] = {
      {"GET", "127.0.0.1:20730", "/ws", "GET http://127.0.0.1:20730/ws HTTP/1.1"},
      {"GET", "a\" from 10.0.0.1 - 200", "/", "GET http://a\\\" from 10.0.0.1 - 200/ HTTP/1.1"},
      {"GET", "h\r\nforged line", "/", "GET http://h\\r\\nforged line/ HTTP/1.1"},
      {"GET", "h", "/\x1b[2J\x07", "GET http://h/\\x1b[2J\\a HTTP/1.1"},
      {"GET", "h",
       "/\xc2\x9b"
       "31m\xe2\x80\xae"
       "exe.txt",
       "GET http://h/\\u009b31m\\u202eexe.txt HTTP/1.1"},
      {"GET", "h\xff", "/back\\slash", "GET http://h\\xff/back\\\\slash HTTP/1.1"},
      {"P\x85ST", "h", "/", "P\\x85ST http://h/ HTTP/1.1"},
      {"GET", "\xe4\xb8\xad\xe6\x96\x87", "/\xe2\x80\xa8",
       "GET http://\xe4\xb8\xad\xe6\x96\x87/\\u2028 HTTP/1.1"},
  };
  // The record still holds 404 and 19 from the check above, while the expected lines end in 000
  // 0B.
  r.status = 0;
  r.bodyBytes = 0;
  for (const Case& c : cases) {
    r.method = c.method;
    r.host = c.host;
    r.target = c.target;
    EXPECT_EQ(RequestLogLine(r),
              "2024/12/02 17:21:35 \"" + c.request + "\" from 127.0.0.1:52344 - 000 0B in 1.52ms\n")
        << c.host << c.target;
  }
}

}  // namespace
}  // namespace orvane::web
