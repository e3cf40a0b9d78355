// Every task of the back end stops through stop callbacks: a call's cancel
// hook (rpc::TrackedContext) and every queue or timer wait that takes a stop
// token register one. The task's thread often destroys its callback while
// the stopping thread is still running it (the cancel it runs is what ends
// the task's call), and the destructor then waits for the callback to end.
// That wait must always wake: a wake-up lost there leaves the task's thread
// asleep for good and whoever joins it (a server stopping its pollers, the
// program ending) with it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StopCallback, DestroyedWhileItRunsOnTheStoppingThreadWakesWhenItEnds) {
  constexpr int kRounds = 8000;
  // Shared with the owner thread, which is left behind (detached) if it
  // never wakes, so that the failure is reported instead of hanging here.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::stop_source source;
    int round = -1;
    int registered = -1;
    bool quit = false;
    std::atomic<int> finished{-1};
  };
  auto s = std::make_shared<Shared>();

  std::thread owner([s] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return s->round == i || s->quit; });
      if (s->quit) return;
      std::atomic<bool> running{false};
      {
        std::stop_callback callback(s->source.get_token(), [&running, i] {
          running = true;
          // From nothing to 0.4 ms, so that over the rounds the end of the
          // callback meets the destructor at every stage of its wait.
          const auto end = Clock::now() + std::chrono::microseconds(i * 7 % 400);
          while (Clock::now() < end) {
          }
        });
        s->registered = i;
        lock.unlock();
        s->cv.notify_all();
        while (!running) std::this_thread::yield();
      }  // waits for the callback, which is running on the other thread
      s->finished = i;
    }
  });

  for (int i = 0; i < kRounds; ++i) {
    {
      std::lock_guard lock(s->mu);
      s->source = std::stop_source();
      s->round = i;
    }
    s->cv.notify_all();
    {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return s->registered == i; });
    }
    s->source.request_stop();
    const auto limit = Clock::now() + 20s;
    while (s->finished.load() < i && Clock::now() < limit) std::this_thread::yield();
    if (s->finished.load() < i) {
      {
        std::lock_guard lock(s->mu);
        s->quit = true;
      }
      owner.detach();
      FAIL() << "round " << i << ": the thread destroying a stop callback was still waiting 20 s after "
             << "the callback had ended";
    }
  }
  owner.join();
}

}  // namespace
}  // namespace orvane
