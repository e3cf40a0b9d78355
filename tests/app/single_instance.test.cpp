#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/process.h"

namespace orvane::app {
namespace {

// flock locks belong to open file descriptions, so two acquisitions in one
// process contend exactly as two processes do.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TMPDIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("TMPDIR"); }
  orvane::testing::TempDir dir_;
};

TEST_F(SingleInstance, SecondAcquisitionIsRefusedAndTheFileIsOwnerOnly) {
  LockResult first = AcquireSingleInstance("lock-a");
  ASSERT_EQ(first.outcome, LockOutcome::Acquired) << first.error;
  EXPECT_EQ(first.path, (dir_.path() / "lock-a.lock").string());
  struct stat st {};
  ASSERT_EQ(stat(first.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(AcquireSingleInstance("lock-a").outcome, LockOutcome::HeldByOther);
  EXPECT_EQ(AcquireSingleInstance("lock-b").outcome, LockOutcome::Acquired);
}

TEST_F(SingleInstance, ExactlyOneOfManySimultaneousStartsWins) {
  constexpr int kStarters = 16;
  std::atomic<int> ready{0};
  std::vector<LockOutcome> outcomes(kStarters);
  {
    std::vector<std::jthread> starters;
    for (int i = 0; i < kStarters; ++i) {
      starters.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kStarters) {
        }
        outcomes[i] = AcquireSingleInstance("race").outcome;
      });
    }
  }
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), LockOutcome::Acquired), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), LockOutcome::HeldByOther), kStarters - 1);
}

TEST_F(SingleInstance, ALeftOverFileDoesNotBlockAndOddPathsFailClearly) {
  // A file left behind by a copy that was killed holds no lock.
  std::filesystem::path stale = dir_.path() / "stale.lock";
  { std::ofstream(stale) << ""; }
  chmod(stale.c_str(), 0600);
  EXPECT_EQ(AcquireSingleInstance("stale").outcome, LockOutcome::Acquired);

  // A symbolic link planted where the lock belongs is not followed.
  std::filesystem::create_symlink(dir_.path() / "elsewhere", dir_.path() / "planted.lock");
  LockResult planted = AcquireSingleInstance("planted");
  EXPECT_EQ(planted.outcome, LockOutcome::Failed);
  EXPECT_NE(planted.error.find("planted.lock"), std::string::npos) << planted.error;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere"));

  setenv("TMPDIR", (dir_.path() / "missing").c_str(), 1);
  LockResult noDir = AcquireSingleInstance("x");
  EXPECT_EQ(noDir.outcome, LockOutcome::PrepareFailed);
  EXPECT_NE(noDir.error.find("missing"), std::string::npos) << noDir.error;
}

}  // namespace
}  // namespace orvane::app
