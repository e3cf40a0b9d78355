// The lock and the bridge token between users of one machine: what one user
// leaves behind, or plants, in a shared temporary directory never stops,
// hangs or redirects another user's panel, and one user cannot read
// another's token. The real program, started as two other users (setpriv,
// as root) or as this user with planted files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "support/gui_session.h"
#include "support/process.h"
#include "web/raw_conn.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kGui = BinaryPath("orvane-gui");
// Two users that exist for the kernel only: no account is created or left.
constexpr uid_t kUserA = 61001;
constexpr uid_t kUserB = 61002;

fs::path privateDirOf(const fs::path& tmp, uid_t uid) {
  return tmp / ("orvane-gui-" + std::to_string(uid));
}

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class OtherUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kGui)) GTEST_SKIP() << "orvane-gui is not built in this tree";
    // Like /tmp: everyone may create entries, only owners may remove them.
    ::chmod(shared_.path().c_str(), 01777);
  }
  // No display: the program gets past the lock, the token and the back-end
  // start, then ends with status 1 and an "Error: " line for the window.
  // HOME is the test's own, so that a fallback to the home never touches
  // the real one.
  std::vector<std::string> env() const {
    return {"TMPDIR=" + shared_.path().string(), "XDG_RUNTIME_DIR=", "DISPLAY=:9999", "WAYLAND_DISPLAY=",
            "HOME=" + home_.path().string(),     "XDG_STATE_HOME="};
  }
  static std::vector<std::string> as(uid_t uid, std::vector<std::string> argv) {
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                    "--regid=" + std::to_string(uid), "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }
  void requireRoot() {
    if (::geteuid() != 0) GTEST_SKIP() << "starting the program as two other users needs root";
  }

  ProgramLock lock_;
  TempDir shared_;
  TempDir home_;
};

// The run that reached the window: no fatal line, the host's error instead.
void expectReachedTheWindow(Process& p) {
  EXPECT_EQ(p.wait(20s), 1);
  EXPECT_EQ(p.stderrText().find("level=fatal"), std::string::npos) << p.stderrText();
  EXPECT_NE(p.stderrText().find("Error: cannot open the display"), std::string::npos) << p.stderrText();
}

// The lock and the token file, owner-only, in the directory.
void expectLockAndTokenIn(const fs::path& dir, uid_t uid) {
  struct stat d = statOf(dir);
  EXPECT_TRUE(S_ISDIR(d.st_mode)) << dir;
  EXPECT_EQ(d.st_uid, uid) << dir;
  EXPECT_EQ(d.st_mode & 07777, 0700u) << dir;
  for (const char* name : {"orvane-gui.lock", "orvane-gui.token"}) {
    struct stat f = statOf(dir / name);
    EXPECT_TRUE(S_ISREG(f.st_mode)) << dir / name;
    EXPECT_EQ(f.st_uid, uid) << dir / name;
    EXPECT_EQ(f.st_mode & 07777, 0600u) << dir / name;
  }
}

TEST_F(OtherUsers, OneUsersLeftoversDoNotStopAnotherAndTheTokensStayPrivate) {
  requireRoot();
  // The old shared lock file, left by user A's earlier version.
  fs::path oldLock = shared_.path() / "orvane-gui.lock";
  { std::ofstream(oldLock) << ""; }
  ASSERT_EQ(::chown(oldLock.c_str(), kUserA, kUserA), 0);
  ::chmod(oldLock.c_str(), 0600);

  for (uid_t uid : {kUserA, kUserB}) {
    SCOPED_TRACE(uid);
    Process run(as(uid, {kGui}), env());
    expectReachedTheWindow(run);
    fs::path dir = privateDirOf(shared_.path(), uid);
    struct stat d = statOf(dir);
    EXPECT_TRUE(S_ISDIR(d.st_mode));
    EXPECT_EQ(d.st_uid, uid);
    EXPECT_EQ(d.st_mode & 07777, 0700u);
    for (const char* name : {"orvane-gui.lock", "orvane-gui.token"}) {
      struct stat f = statOf(dir / name);
      EXPECT_TRUE(S_ISREG(f.st_mode)) << name;
      EXPECT_EQ(f.st_uid, uid) << name;
      EXPECT_EQ(f.st_mode & 07777, 0600u) << name;
    }
    // The token: 256 random bits as hex, and only in the file.
    std::string token = ReadFile(dir / "orvane-gui.token");
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
    EXPECT_EQ(run.stderrText().find(token), std::string::npos);
    EXPECT_EQ(run.stdoutText().find(token), std::string::npos);
  }
  EXPECT_NE(ReadFile(privateDirOf(shared_.path(), kUserA) / "orvane-gui.token"),
            ReadFile(privateDirOf(shared_.path(), kUserB) / "orvane-gui.token"));

  // User B can neither read A's token nor list A's directory.
  fs::path dirA = privateDirOf(shared_.path(), kUserA);
  for (std::vector<std::string> argv :
       {std::vector<std::string>{"/bin/cat", (dirA / "orvane-gui.token").string()},
        std::vector<std::string>{"/bin/ls", dirA.string()}}) {
    Process peek(as(kUserB, argv));
    EXPECT_NE(peek.wait(10s), 0) << argv[0];
    EXPECT_EQ(peek.stdoutText(), "") << argv[0];
    EXPECT_NE(peek.stderrText().find("Permission denied"), std::string::npos) << peek.stderrText();
  }
}

// User A takes the name of user B's directory in the shared temporary
// directory first. B's panel still starts, with its lock and token in a
// directory under B's own home that A cannot create or read.
TEST_F(OtherUsers, ANameTakenByAnotherUserMovesThePrivateDirectoryHome) {
  requireRoot();
  ::chmod(home_.path().c_str(), 0755);  // like /home
  fs::path homeB = home_.path() / "b";
  fs::create_directory(homeB);
  ASSERT_EQ(::chown(homeB.c_str(), kUserB, kUserB), 0);
  ::chmod(homeB.c_str(), 0755);
  struct Case {
    std::string stateHome;  // XDG_STATE_HOME, empty: unset
    fs::path expected;
  };
  const Case cases[] = {
      {"", homeB / ".local" / "state" / "orvane-gui"},
      {(homeB / "state").string(), homeB / "state" / "orvane-gui"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    for (const auto& entry : fs::directory_iterator(shared_.path())) fs::remove_all(entry.path());
    fs::path taken = privateDirOf(shared_.path(), kUserB);
    Process plant(as(kUserA, {"/bin/mkdir", "-m", "0755", taken.string()}));
    ASSERT_EQ(plant.wait(10s), 0) << plant.stderrText();
    ASSERT_EQ(statOf(taken).st_uid, kUserA);

    std::vector<std::string> envB = env();
    for (std::string& entry : envB) {
      if (entry.starts_with("HOME=")) entry = "HOME=" + homeB.string();
      if (entry.starts_with("XDG_STATE_HOME=")) entry = "XDG_STATE_HOME=" + c.stateHome;
    }
    Process run(as(kUserB, {kGui}), envB);
    expectReachedTheWindow(run);
    expectLockAndTokenIn(c.expected, kUserB);
    // A's directory is left as A made it, and holds nothing of B's.
    EXPECT_TRUE(fs::is_empty(taken));
    // A can neither read B's token nor list B's directory.
    for (std::vector<std::string> argv :
         {std::vector<std::string>{"/bin/cat", (c.expected / "orvane-gui.token").string()},
          std::vector<std::string>{"/bin/ls", c.expected.string()}}) {
      Process peek(as(kUserA, argv));
      EXPECT_NE(peek.wait(10s), 0) << argv[0];
      EXPECT_EQ(peek.stdoutText(), "") << argv[0];
    }
  }
}

TEST_F(OtherUsers, WhileOneUserRunsTheLockLetsAnotherStart) {
  requireRoot();
  VirtualDisplay display;
  ASSERT_TRUE(display.up());
  std::vector<std::string> withDisplay = env();
  withDisplay[2] = "DISPLAY=" + display.display();
  Process a(as(kUserA, {kGui}), withDisplay);
  ASSERT_TRUE(WaitUntilConnectable(20730)) << a.stderrText();
  // B gets past the lock; only the machine-wide bridge port, which A holds,
  // ends it.
  Process b(as(kUserB, {kGui}), env());
  EXPECT_EQ(b.wait(20s), 1);
  EXPECT_TRUE(std::regex_match(
      b.stderrText(),
      std::regex(
          R"(time="[^"]+" level=fatal msg="listen tcp 127\.0\.0\.1:20730: bind: Address already in use"\n)")))
      << b.stderrText();
  EXPECT_TRUE(a.running());
}

TEST_F(OtherUsers, PlantedFilesNeitherHangNorRedirectTheProgram) {
  uid_t me = ::geteuid();
  fs::path dir = privateDirOf(shared_.path(), me);
  const fs::path homeDir = home_.path() / ".local" / "state" / "orvane-gui";
  struct Case {
    std::string name;
    std::function<void()> plant;
    int status;
    std::string fatal;    // empty: the run reaches the window
    bool inHome = false;  // the lock and token go to the home's state directory
  };
  const std::string lock = (dir / "orvane-gui.lock").string();
  std::vector<Case> cases = {
      {"a FIFO at the old shared place",
       [&] { ASSERT_EQ(::mkfifo((shared_.path() / "orvane-gui.lock").c_str(), 0666), 0); }, 1, ""},
      {"a FIFO where the lock belongs",
       [&] {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
       },
       1, "failed to acquire singleton lock: open " + lock + ": not a regular file"},
      {"a link where the lock belongs",
       [&] {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         fs::create_symlink(shared_.path() / "victim", lock);
       },
       1, "failed to acquire singleton lock: open " + lock + ": Too many levels of symbolic links"},
      // The name in the shared directory taken by someone else: the home's
      // state directory instead, which nobody else can create.
      {"a link in place of the private directory",
       [&] {
         fs::create_directory(shared_.path() / "decoy");
         fs::create_directory_symlink(shared_.path() / "decoy", dir);
       },
       1, "", true},
      {"a file in place of the private directory", [&] { std::ofstream(dir) << "taken"; }, 1, "", true},
      {"the name taken and no usable home either",
       [&] {
         std::ofstream(dir) << "taken";
         std::ofstream(home_.path() / ".local") << "not a directory";
       },
       1,
       "failed to acquire exclusive lock: private directory " + dir.string() +
           ": not a directory; private directory " + homeDir.string() + ": " +
           (home_.path() / ".local" / "state").string() + ": Not a directory"},
  };
  if (me == 0) {
    cases.push_back({"the private directory made by another user",
                     [&] {
                       fs::create_directory(dir);
                       ASSERT_EQ(::chown(dir.c_str(), kUserA, kUserA), 0);
                     },
                     1, "", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(shared_.path())) fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(home_.path())) fs::remove_all(entry.path());
    c.plant();
    Process run({kGui}, env());
    std::optional<int> status = run.wait(20s);
    ASSERT_TRUE(status) << "the program hangs: " << run.stderrText();
    EXPECT_EQ(*status, c.status);
    if (c.fatal.empty()) {
      expectReachedTheWindow(run);
      if (c.inHome) {
        expectLockAndTokenIn(homeDir, me);
        EXPECT_NE(ReadFile(homeDir / "orvane-gui.token"), "");
      }
    } else {
      std::regex line("time=\"[^\"]+\" level=fatal msg=\"" +
                      std::regex_replace(c.fatal, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\"\n");
      EXPECT_TRUE(std::regex_match(run.stderrText(), line)) << run.stderrText();
    }
    EXPECT_FALSE(fs::exists(shared_.path() / "victim"));
    EXPECT_TRUE(!fs::exists(shared_.path() / "decoy") || fs::is_empty(shared_.path() / "decoy"));
  }
}

}  // namespace
}  // namespace orvane::testing
