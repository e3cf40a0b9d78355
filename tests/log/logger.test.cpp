#include "log/logger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/process.h"

namespace orvane::log {
namespace {

using namespace std::chrono;

// 2024-12-02 09:21:35.042 UTC, shown in a zone eight hours ahead.
Stamp fixedStamp(int offsetSeconds = 8 * 3600) {
  auto t = sys_days{year{2024} / 12 / 2} + hours{9} + minutes{21} + seconds{35} + milliseconds{42} +
           microseconds{999};
  return Stamp{time_point_cast<system_clock::duration>(t), offsetSeconds};
}

TEST(LogLine, MessagesAreWrittenBareOrQuotedWithEscapes) {
  struct Case {
    std::string msg;
    std::string expectedTail;  // what follows "level=info"
  };
  const std::vector<Case> cases = {
      {"bare", " msg=bare"},
      {"a+b-c.d/e@f^g_h09", " msg=a+b-c.d/e@f^g_h09"},
      {"VNode config updated", " msg=\"VNode config updated\""},
      {"key:value", " msg=\"key:value\""},
      {"未连接到Orvane", " msg=\"未连接到Orvane\""},
      {"say \"hi\"", " msg=\"say \\\"hi\\\"\""},
      {"back\\slash", " msg=\"back\\\\slash\""},
      {"tab\there", " msg=\"tab\\there\""},
      {"line\nfeed\rreturn", " msg=\"line\\nfeed\\rreturn\""},
      {std::string("nul\0bell\x01\x7f", 10), " msg=\"nul\\x00bell\\x01\\x7f\""},
      {"bad\xff\xfe utf8", " msg=\"bad\\xff\\xfe utf8\""},
      {"cut \xe4\xb8", " msg=\"cut \\xe4\\xb8\""},
      // Valid characters a terminal or viewer acts on: C1 controls (U+009B
      // starts an escape sequence), line and paragraph separators, and the
      // bidirectional controls that would reorder the line.
      {"c1 \xc2\x80 \xc2\x9b"
       "31m \xc2\x9f",
       " msg=\"c1 \\u0080 \\u009b31m \\u009f\""},
      {"lines\xe2\x80\xa8para\xe2\x80\xa9", " msg=\"lines\\u2028para\\u2029\""},
      {"bidi \xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       " msg=\"bidi \\u202a\\u202b\\u202c\\u202d\\u202e\""},
      {"iso \xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", " msg=\"iso \\u2066\\u2067\\u2068\\u2069\""},
      {"marks \xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", " msg=\"marks \\u200e\\u200f\\u061c\""},
      // Their neighbours stay as they are.
      {"\xc2\xa0\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
       " msg=\"\xc2\xa0\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLine(fixedStamp(), Level::Info, c.msg),
              "time=\"2024/12/02 17:21:35.042 +0800\" level=info" + c.expectedTail + "\n")
        << "message: " << c.msg;
  }
}

TEST(LogLine, TimestampAndLevelNames) {
  EXPECT_EQ(FormatTimestamp(fixedStamp(0)), "2024/12/02 09:21:35.042 +0000");
  EXPECT_EQ(FormatTimestamp(fixedStamp(-(3 * 3600 + 30 * 60))), "2024/12/02 05:51:35.042 -0330");
  // Crossing midnight with the offset moves the date too.
  EXPECT_EQ(FormatTimestamp(fixedStamp(15 * 3600)), "2024/12/03 00:21:35.042 +1500");
  EXPECT_EQ(FormatLine(fixedStamp(), Level::Fatal, "x"),
            "time=\"2024/12/02 17:21:35.042 +0800\" level=fatal msg=x\n");
  EXPECT_EQ(LevelName(Level::Warning), "warning");
  EXPECT_EQ(LevelName(Level::Debug), "debug");
}

struct Reply {
  std::string Command;
  bool Success = false;
  std::string Data;
  std::string PlusV() const {
    return "{Command:" + Command + " Success:" + (Success ? "true" : "false") + " Data:" + Data + "}";
  }
};

struct Failure {
  std::string Text() const { return "rpc error: code = Unavailable desc = down"; }
};

TEST(LogFormat, VerbsPutInTextsAndRecords) {
  EXPECT_EQ(Sprintf("sending response: %+v", Reply{"config", false, "未连接到Orvane"}),
            "sending response: {Command:config Success:false Data:未连接到Orvane}");
  EXPECT_EQ(Sprintf("Error updating Orvane config: %s", Failure{}),
            "Error updating Orvane config: rpc error: code = Unavailable desc = down");
  EXPECT_EQ(Sprintf("error: %v", std::string("websocket: close 1000 (normal)")),
            "error: websocket: close 1000 (normal)");
  EXPECT_EQ(Sprintf("100%% of %s", "it"), "100% of it");
  EXPECT_EQ(Sprintf("%s and %s", "one"), "one and %!v(MISSING)");
  EXPECT_EQ(Sprintf("n=%v b=%v", 42, true), "n=42 b=true");
}

TEST(Logger, ThresholdIsDebugAndLinesGoToTheDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Logger logger(fds[1], Level::Debug, [] { return fixedStamp(); });
  logger.Print(Level::Debug, "shown");
  logger.Print(Level::Trace, "hidden");
  logger.Printf(Level::Error, "Error trying to discover peers: %s", "no multicast interface found");
  logger.Flush();  // lines reach the output through the writer thread
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(out,
            "time=\"2024/12/02 17:21:35.042 +0800\" level=debug msg=shown\n"
            "time=\"2024/12/02 17:21:35.042 +0800\" level=error msg=\"Error trying to discover peers: "
            "no multicast interface found\"\n");
}

// The threads of this process with the name (as the kernel lists them).
int ThreadsNamed(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// A writer thread exists only while there is something to write: it starts
// with the first line, ends once idle, and the next line starts another.
TEST(LineWriter, TheWriterThreadEndsWhenIdleAndComesBackForTheNextLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    LineWriter writer(fds[1], {}, LineWriter::kDefaultCapacity, "idle-writer", milliseconds(100));
    EXPECT_EQ(ThreadsNamed("idle-writer"), 0);
    writer.Write("one\n");
    ASSERT_TRUE(writer.Flush());
    EXPECT_TRUE(testing::WaitUntil([] { return ThreadsNamed("idle-writer") == 0; }, testing::kEventually));
    writer.Write("two\n");
    ASSERT_TRUE(writer.Flush());
    writer.WriteLast("last\n");
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(out, "one\ntwo\nlast\n");
}

TEST(Logger, WritersOnManyThreadsNeverInterleave) {
  testing::TempDir dir;
  auto path = dir.path() / "log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  Logger logger(fd);
  constexpr int kThreads = 8, kLines = 2000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::string payload(100 + t * 37, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) logger.Printf(Level::Info, "writer %v line %v %s", t, i, payload);
      });
    }
  }
  logger.Flush();
  ::close(fd);
  std::istringstream in(testing::ReadFile(path));
  const std::regex form(
      R"re(time="\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4}" level=info msg="writer (\d) line \d+ ([a-h]+)")re");
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    int t = std::stoi(m[1]);
    EXPECT_EQ(m[2].str(), std::string(100 + t * 37, static_cast<char>('a' + t)));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(Logger, AFailingOutputNeverStopsTheLogger) {
  signal(SIGPIPE, SIG_IGN);  // as the program does
  int dead[2], live[2];
  ASSERT_EQ(pipe(dead), 0);
  ASSERT_EQ(pipe(live), 0);
  close(dead[0]);  // nobody reads: writes fail with EPIPE
  Logger logger(dead[1], Level::Debug, [] { return fixedStamp(); });
  logger.Print(Level::Info, "into a broken pipe");
  logger.SetOutput(-1);
  logger.Print(Level::Info, "into nothing");
  logger.SetOutput(live[1]);
  logger.Print(Level::Info, "after");
  logger.Flush();
  close(live[1]);
  close(dead[1]);
  char buf[256];
  ssize_t n = read(live[0], buf, sizeof buf);
  close(live[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, n), "time=\"2024/12/02 17:21:35.042 +0800\" level=info msg=after\n");
}

TEST(LoggerDeathTest, FatalWritesTheLineThenEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        Default().Print(Level::Info, "before");
        Fatal("another instance of Orvane is already running, exiting");
      },
      ::testing::ExitedWithCode(1),
      "level=info msg=before\n[^\n]*level=fatal msg=\"another instance of Orvane is already running, "
      "exiting\"\n$");
}

// A pipe nobody reads: the writers never wait on it. Once the reader comes
// back, the lines that did not fit are counted in a line of their own, and
// what got through is whole lines in order.
TEST(Logger, ABlockedOutputDropsLinesAndCountsThemLater) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Logger logger(fds[1], Level::Debug, [] { return fixedStamp(); });
  constexpr int kLines = 20000;  // about 2 MB of lines: far beyond a pipe (64 KiB) and the hand-off (1 MiB)
  const std::string pad(40, 'p');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) logger.Printf(Level::Info, "line %v %s", i, pad);
    done = true;
  });
  // With writers that waited on the output this would never end.
  EXPECT_TRUE(orvane::testing::WaitUntil([&] { return done.load(); }, 60s));
  std::string out;
  std::thread drain([&] {
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  });
  writer.join();
  logger.Flush();  // the stalled write completes now that the pipe is read
  logger.Print(Level::Info, "after the reader came back");
  logger.Flush();
  close(fds[1]);
  drain.join();
  close(fds[0]);
  std::istringstream in(out);
  int lastSeen = -1, numbered = 0, dropped = 0;
  bool counted = false;
  const std::regex line(R"re(time="2024/12/02 17:21:35\.042 \+0800" level=info msg="line (\d+) p+")re");
  const std::regex notice(
      R"re(time="[^"]+" level=error msg="(\d+) log lines dropped: the log output did not keep up")re");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) {
      int n = std::stoi(m[1]);
      EXPECT_GT(n, lastSeen);
      lastSeen = n;
      ++numbered;
    } else if (std::regex_match(text, m, notice)) {
      counted = true;
      dropped += std::stoi(m[1]);
    } else {
      EXPECT_EQ(text, "time=\"2024/12/02 17:21:35.042 +0800\" level=info msg=\"after the reader came back\"");
    }
  }
  EXPECT_TRUE(counted) << out.substr(0, 400);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(numbered + dropped, kLines) << "every line is either written or counted";
}

// Other tasks keep logging while one of them ends the program with a fatal
// line: that line is the last one of the output. (A fresh process, so that
// the logger's writer thread is the real one.)
TEST(LoggerDeathTest, AFatalLineIsTheLastLineWhateverOtherTasksLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::jthread> noisy;
        for (int t = 0; t < 4; ++t) {
          noisy.emplace_back([](std::stop_token stop) {
            for (int i = 0; !stop.stop_requested(); ++i) Default().Printf(Level::Info, "noise %v", i);
          });
        }
        std::this_thread::sleep_for(50ms);
        Fatal("the bridge stopped");
      },
      ::testing::ExitedWithCode(1), "level=fatal msg=\"the bridge stopped\"\n$");
}

}  // namespace
}  // namespace orvane::log
