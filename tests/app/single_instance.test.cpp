#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

// flock locks belong to open file descriptions, so two acquisitions in one
// process contend exactly as two processes do. Every test starts without
// XDG_RUNTIME_DIR, so the private directory is "<TMPDIR>/orvane-gui-<uid>",
// and with a HOME of its own (no XDG_STATE_HOME), where the fallback goes.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "HOME", "XDG_STATE_HOME"}) {
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
    setenv("TMPDIR", dir_.path().c_str(), 1);
    setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("HOME");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  fs::path privateDir() const { return dir_.path() / ("orvane-gui-" + std::to_string(geteuid())); }
  fs::path homeStateDir() const { return home_.path() / ".local" / "state" / "orvane-gui"; }

  orvane::testing::TempDir dir_;
  orvane::testing::TempDir home_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What became of an acquisition, in a form that compares and counts.
std::string outcomeOf(const LockResult& r) {
  if (r) return "acquired";
  switch (r.error().kind) {
    case LockFailure::Kind::PrepareFailed: return "prepare failed";
    case LockFailure::Kind::HeldByOther: return "held by other";
    case LockFailure::Kind::Failed: return "failed: " + r.error().message;
  }
  return "unknown";
}

TEST_F(SingleInstance, SecondAcquisitionIsRefusedAndTheFilesAreOwnerOnly) {
  LockResult first = AcquireSingleInstance("lock-a");
  ASSERT_EQ(outcomeOf(first), "acquired");
  EXPECT_EQ(first->path, (privateDir() / "lock-a.lock").string());
  EXPECT_EQ(modeOf(privateDir()), 0700u);
  EXPECT_EQ(modeOf(first->path), 0600u);
  EXPECT_EQ(outcomeOf(AcquireSingleInstance("lock-a")), "held by other");
  EXPECT_EQ(outcomeOf(AcquireSingleInstance("lock-b")), "acquired");
}

TEST_F(SingleInstance, ExactlyOneOfManySimultaneousStartsWins) {
  constexpr int kStarters = 16;
  std::atomic<int> ready{0};
  std::vector<std::string> outcomes(kStarters);
  {
    std::vector<std::jthread> starters;
    for (int i = 0; i < kStarters; ++i) {
      starters.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kStarters) {
        }
        outcomes[i] = outcomeOf(AcquireSingleInstance("race"));
      });
    }
  }
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "acquired"), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "held by other"), kStarters - 1);
}

TEST_F(SingleInstance, ALeftOverFileDoesNotBlockAndOddLockFilesFailClearly) {
  fs::create_directory(privateDir());
  chmod(privateDir().c_str(), 0700);
  // A file left behind by a copy that was killed holds no lock.
  fs::path stale = privateDir() / "stale.lock";
  { std::ofstream(stale) << ""; }
  chmod(stale.c_str(), 0600);
  EXPECT_EQ(outcomeOf(AcquireSingleInstance("stale")), "acquired");

  // Where the lock belongs: a link is not followed, and a FIFO or a
  // directory is refused at once (opening a FIFO without O_NONBLOCK would
  // wait here for a writer forever).
  fs::create_symlink(dir_.path() / "elsewhere", privateDir() / "planted.lock");
  ASSERT_EQ(mkfifo((privateDir() / "fifo.lock").c_str(), 0600), 0);
  fs::create_directory(privateDir() / "dir.lock");
  struct Case {
    const char* name;
    const char* error;
  };
  for (Case c : {Case{"planted", "Too many levels of symbolic links"}, Case{"fifo", "not a regular file"},
                 Case{"dir", "Is a directory"}}) {
    SCOPED_TRACE(c.name);
    LockResult r = AcquireSingleInstance(c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LockFailure::Kind::Failed);
    EXPECT_NE(r.error().message.find(std::string(c.name) + ".lock"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
}

TEST_F(SingleInstance, TheSharedPlaceOfOldIsNeverOpened) {
  // Another user's leftover and a FIFO at "<TMPDIR>/<name>.lock" are none of
  // this user's business.
  ASSERT_EQ(mkfifo((dir_.path() / "orvane-gui.lock").c_str(), 0666), 0);
  LockResult r = AcquireSingleInstance("orvane-gui");
  EXPECT_EQ(outcomeOf(r), "acquired");
  EXPECT_EQ(r->path, (privateDir() / "orvane-gui.lock").string());
}

TEST_F(SingleInstance, ThePrivateDirectoryIsOursOrNothing) {
  // Missing: created 0700. Ours but opened up: closed again.
  auto made = PrivateDirectory();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, privateDir().string());
  chmod(privateDir().c_str(), 0777);
  auto reopened = PrivateDirectory();
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(modeOf(privateDir()), 0700u);

  // A link planted in its place (to a directory of ours, even) is not
  // used: the home's state directory is, created 0700 with its parents.
  fs::remove(privateDir());
  fs::create_directory(dir_.path() / "decoy");
  chmod((dir_.path() / "decoy").c_str(), 0700);
  fs::create_directory_symlink(dir_.path() / "decoy", privateDir());
  auto viaLinkDir = PrivateDirectory();
  ASSERT_TRUE(viaLinkDir) << viaLinkDir.error();
  EXPECT_EQ(*viaLinkDir, homeStateDir().string());
  EXPECT_EQ(modeOf(homeStateDir()), 0700u);
  EXPECT_EQ(modeOf(homeStateDir().parent_path()), 0700u);
  LockResult viaLink = AcquireSingleInstance("x");
  EXPECT_EQ(outcomeOf(viaLink), "acquired");
  EXPECT_EQ(viaLink->path, (homeStateDir() / "x.lock").string());
  EXPECT_TRUE(fs::is_empty(dir_.path() / "decoy"));

  // $XDG_STATE_HOME, when set, instead of the home's default.
  setenv("XDG_STATE_HOME", (home_.path() / "state").c_str(), 1);
  auto viaStateHome = PrivateDirectory();
  ASSERT_TRUE(viaStateHome) << viaStateHome.error();
  EXPECT_EQ(*viaStateHome, (home_.path() / "state" / "orvane-gui").string());
  unsetenv("XDG_STATE_HOME");

  // No temporary directory at all: the home's too.
  setenv("TMPDIR", (dir_.path() / "missing").c_str(), 1);
  EXPECT_EQ(outcomeOf(AcquireSingleInstance("y")), "acquired");

  // Neither: the lock cannot be prepared, and both reasons are told.
  { std::ofstream(dir_.path() / "file") << "not a directory"; }
  setenv("HOME", (dir_.path() / "file" / "home").c_str(), 1);
  LockResult noDir = AcquireSingleInstance("x");
  EXPECT_EQ(outcomeOf(noDir), "prepare failed");
  ASSERT_FALSE(noDir);
  EXPECT_NE(noDir.error().message.find("missing"), std::string::npos) << noDir.error().message;
  EXPECT_NE(noDir.error().message.find("Not a directory"), std::string::npos) << noDir.error().message;
}

TEST_F(SingleInstance, XdgRuntimeDirIsUsedOnlyWhenItIsPrivate) {
  fs::path runtime = dir_.path() / "run";
  fs::create_directory(runtime);
  struct Case {
    const char* name;
    std::string value;
    mode_t mode;
    bool used;
  };
  for (const Case& c :
       {Case{"private", runtime.string(), 0700, true}, Case{"open to others", runtime.string(), 0755, false},
        Case{"relative", "run", 0700, false},
        Case{"missing", (dir_.path() / "nope").string(), 0700, false}}) {
    SCOPED_TRACE(c.name);
    chmod(runtime.c_str(), c.mode);
    setenv("XDG_RUNTIME_DIR", c.value.c_str(), 1);
    auto dir = PrivateDirectory();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.used ? runtime.string() : privateDir().string());
  }
  // A link to a private directory is not taken for one.
  fs::create_directory_symlink(runtime, dir_.path() / "run-link");
  chmod(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", (dir_.path() / "run-link").c_str(), 1);
  auto viaRuntimeLink = PrivateDirectory();
  ASSERT_TRUE(viaRuntimeLink) << viaRuntimeLink.error();
  EXPECT_EQ(*viaRuntimeLink, privateDir().string());
  unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(SingleInstance, PrivateFilesAreOwnerOnlyAndReplacedWhole) {
  auto dir = PrivateDirectory();
  ASSERT_TRUE(dir) << dir.error();
  mode_t old = umask(0);  // even under a umask that lets everyone read
  text::Status written = WritePrivateFile(*dir, "secret", "first");
  umask(old);
  ASSERT_TRUE(written) << written.error();
  fs::path file = fs::path(*dir) / "secret";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(orvane::testing::ReadFile(file), "first");

  // A link planted where the file goes is replaced, never written through.
  fs::path target = dir_.path() / "target";
  { std::ofstream(target) << "untouched"; }
  fs::remove(file);
  fs::create_symlink(target, file);
  text::Status rewritten = WritePrivateFile(*dir, "secret", "second");
  ASSERT_TRUE(rewritten) << rewritten.error();
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(orvane::testing::ReadFile(file), "second");
  EXPECT_EQ(orvane::testing::ReadFile(target), "untouched");
  // Nothing is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(*dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"secret"});
}

}  // namespace
}  // namespace orvane::app
