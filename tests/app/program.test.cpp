// The built program from outside: command line, log form and the
// single-instance lock between real processes.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "support/gui_session.h"
#include "support/process.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string kGui = BinaryPath("orvane-gui");

const std::regex kFatalLine(R"(time="\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4}" level=fatal )"
                            R"(msg="another instance of Orvane is already running, exiting"\n)");

TEST(GuiProgram, HelpAndBadFlags) {
  Process help({kGui, "-h"});
  EXPECT_EQ(help.wait(10s), 0);
  EXPECT_NE(help.stderrText().find("  -d\tenable debug mode\n"), std::string::npos) << help.stderrText();
  EXPECT_NE(help.stderrText().find("  -l\tload from local resource\n"), std::string::npos);

  Process bad({kGui, "-x", "-d"});
  EXPECT_EQ(bad.wait(10s), 2);
  EXPECT_EQ(bad.stderrText().rfind("flag provided but not defined: -x\nUsage of ", 0), 0) << bad.stderrText();
  EXPECT_TRUE(bad.stdoutText().empty());
}

class GuiInstances : public ::testing::Test {
 protected:
  std::vector<std::string> env() const {
    return {"TMPDIR=" + tmp_.path().string(), "XDG_RUNTIME_DIR=", "DISPLAY=" + display_.display()};
  }
  // The user's private directory under that TMPDIR.
  std::filesystem::path privateDir() const {
    return tmp_.path() / ("orvane-gui-" + std::to_string(::geteuid()));
  }
  // Up and holding the lock: the lock file exists and a try-lock fails.
  bool holdsLock() const {
    int fd = ::open((privateDir() / "orvane-gui.lock").c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }

  ProgramLock lock_;
  TempDir tmp_;
  VirtualDisplay display_;
};

TEST_F(GuiInstances, ASecondStartIsRefusedAndTheFirstKeepsRunning) {
  ASSERT_TRUE(display_.up());
  Process first({kGui}, env());
  ASSERT_TRUE(WaitUntil([&] { return holdsLock(); }, kEventually)) << first.stderrText();

  Process second({kGui}, env());
  EXPECT_EQ(second.wait(20s), 1);
  std::string err = second.stderrText();
  EXPECT_TRUE(std::regex_match(err, kFatalLine)) << err;  // one line, nothing after it

  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(holdsLock());
}

TEST_F(GuiInstances, ARefusedStartLeavesTheRunningCopysTokenAlone) {
  ASSERT_TRUE(display_.up());
  Process first({kGui}, env());
  ASSERT_TRUE(WaitUntil([&] { return holdsLock(); }, kEventually)) << first.stderrText();
  std::filesystem::path tokenFile = privateDir() / "orvane-gui.token";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(tokenFile).size() == 64; }, kEventually));
  std::string token = ReadFile(tokenFile);
  Process second({kGui}, env());
  EXPECT_EQ(second.wait(20s), 1);
  EXPECT_EQ(ReadFile(tokenFile), token);
}

TEST_F(GuiInstances, AStartAfterAKilledCopyRunsNormally) {
  ASSERT_TRUE(display_.up());
  {
    Process killed({kGui}, env());
    ASSERT_TRUE(WaitUntil([&] { return holdsLock(); }, kEventually));
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait(10s), -SIGKILL);
  }
  ASSERT_TRUE(std::filesystem::exists(privateDir() / "orvane-gui.lock"));

  Process next({kGui}, env());
  EXPECT_TRUE(WaitUntil([&] { return holdsLock(); }, kEventually));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(next.running());
  EXPECT_EQ(next.stderrText().find("level=fatal"), std::string::npos) << next.stderrText();
}

TEST_F(GuiInstances, OfTwoSimultaneousStartsExactlyOneRuns) {
  ASSERT_TRUE(display_.up());
  Process a({kGui}, env());
  Process b({kGui}, env());
  ASSERT_TRUE(WaitUntil([&] { return !a.running() || !b.running(); }, kEventually));
  std::this_thread::sleep_for(1s);
  Process& loser = a.running() ? b : a;
  Process& winner = a.running() ? a : b;
  EXPECT_TRUE(winner.running());
  EXPECT_EQ(loser.wait(1s), 1);
  EXPECT_TRUE(std::regex_match(loser.stderrText(), kFatalLine)) << loser.stderrText();
}

// Socket inodes among a process's open descriptors.
std::set<std::string> SocketsOf(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:", 0) == 0) out.insert(target);
  }
  return out;
}
// Processes the given one started, read from its threads' child lists.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(ReadFile(task.path() / "children"));
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

// The window's web engine runs in child processes. They must get none of the
// program's sockets: a copy of the bridge's listening socket kept the port
// bound after the program ended, and the next start failed.
TEST_F(GuiInstances, ChildProcessesHoldNoSocketOfTheProgramAndALingeringOneDoesNotBlockTheNextStart) {
  ASSERT_TRUE(display_.up());
  std::vector<pid_t> children;
  {
    Process first({kGui}, env());
    ASSERT_TRUE(WaitUntil([&] { return holdsLock(); }, kEventually)) << first.stderrText();
    // The page connects to the bridge once the web engine is up.
    ASSERT_TRUE(WaitUntil([&] { return ChildrenOf(first.pid()).size() >= 2; }, kEventually));
    std::this_thread::sleep_for(2s);
    children = ChildrenOf(first.pid());
    const std::set<std::string> own = SocketsOf(first.pid());
    ASSERT_FALSE(own.empty());
    for (pid_t child : children) {
      for (const auto& socket : SocketsOf(child)) {
        EXPECT_EQ(own.count(socket), 0u) << "process " << child << " holds the program's " << socket;
      }
    }
    // Keep the children alive past the program's end, as a slow exit would.
    for (pid_t child : children) ::kill(child, SIGSTOP);
    first.signal(SIGKILL);
    EXPECT_EQ(first.wait(10s), -SIGKILL);
  }
  Process next({kGui}, env());
  const bool up = WaitUntil([&] { return holdsLock(); }, 20s);
  std::this_thread::sleep_for(2s);
  for (pid_t child : children) ::kill(child, SIGKILL);
  ASSERT_TRUE(up) << next.stderrText();
  EXPECT_TRUE(next.running()) << next.stderrText();
  EXPECT_EQ(next.stderrText().find("level=fatal"), std::string::npos) << next.stderrText();
}

}  // namespace
}  // namespace orvane::testing
