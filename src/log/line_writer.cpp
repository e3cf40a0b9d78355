#include "log/line_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "log/output.h"
#include "platform/thread_name.h"

namespace orvane::log {

namespace {

std::mutex& registryMutex() {
  static std::mutex mu;
  return mu;
}
std::set<LineWriter*>& registry() {
  static std::set<LineWriter*> writers;
  return writers;
}

// A failing or closed output never stops the program: errors are dropped.
void writeAll(int fd, const std::string& text) {
  WriteAll(fd, text);
}

int currentPid() {
  return static_cast<int>(::getpid());
}

}  // namespace

struct LineWriter::State {
  std::mutex mu;
  std::condition_variable wake;     // the writer: something to write, or stop
  std::condition_variable written;  // callers: room, or everything written
  std::deque<std::string> queue;
  std::size_t queuedBytes = 0;  // handed over and not yet written
  std::uint64_t handedOver = 0;
  std::uint64_t done = 0;
  std::uint64_t dropped = 0;  // since the last notice
  bool writing = false;
  std::chrono::steady_clock::time_point progress;  // the writer's last sign of life
  bool sealed = false;
  bool stop = false;
  bool threadRunning = false;
  int fd;
  DropNotice notice;
  std::size_t capacity;
  const char* threadName;
  std::chrono::milliseconds idleExit;
  int ownerPid;

  // A forked child has no writer thread: it writes directly.
  bool forked() const { return currentPid() != ownerPid; }

  bool push(std::string text, std::unique_lock<std::mutex>& lock) {
    if (sealed) return false;
    auto full = [&] { return queuedBytes > 0 && queuedBytes + text.size() > capacity; };
    if (full()) {
      // Wait for room only while the output is moving: a writer that is not
      // inside a write is merely waiting for its turn on the processor.
      auto stalled = [&] { return writing && std::chrono::steady_clock::now() > progress + kStallLimit; };
      auto until = std::chrono::steady_clock::now() + 2 * kStallLimit;
      while (full() && !sealed && !stalled() && std::chrono::steady_clock::now() < until) {
        written.wait_for(lock, std::chrono::milliseconds(10));
      }
      if (sealed) return false;
      if (full()) {
        ++dropped;
        return false;
      }
    }
    if (dropped > 0 && notice) {
      std::string n = notice(dropped);
      dropped = 0;
      queuedBytes += n.size();
      queue.push_back(std::move(n));
      ++handedOver;
    }
    queuedBytes += text.size();
    queue.push_back(std::move(text));
    ++handedOver;
    return true;
  }

  // After a hand-over, under the lock: the writer thread is told, or started
  // when there is none (it ends after idleExit without work, so an idle
  // program keeps no writer thread).
  static void wakeWriter(const std::shared_ptr<State>& state) {
    State& s = *state;
    if (s.threadRunning) {
      s.wake.notify_one();
      return;
    }
    try {
      // Detached by design: it keeps the state alive, so a writer stuck on
      // its output for good (a full pipe nobody reads) is left behind rather
      // than holding up whoever destroys the LineWriter, or the process's
      // exit.
      std::thread([state] { state->run(); }).detach();
      s.threadRunning = true;
    } catch (const std::system_error&) {
      // No thread to be had: the lines wait for the next hand-over's try.
    }
  }

  void run() {
    platform::NameThread(threadName);
    std::unique_lock lock(mu);
    std::string batch;
    while (true) {
      if (!wake.wait_for(lock, idleExit, [&] { return stop || !queue.empty(); }) || queue.empty()) {
        threadRunning = false;  // idle, or stopping with nothing left
        return;
      }
      // Everything queued goes out in one write.
      batch.clear();
      std::size_t count = 0;
      while (!queue.empty()) {
        batch += queue.front();
        queue.pop_front();
        ++count;
      }
      int out = fd;
      writing = true;
      progress = std::chrono::steady_clock::now();
      lock.unlock();
      writeAll(out, batch);
      lock.lock();
      writing = false;
      progress = std::chrono::steady_clock::now();
      queuedBytes -= std::min(queuedBytes, batch.size());
      done += count;
      if (batch.capacity() > std::size_t{64} * 1024) std::string().swap(batch);
      written.notify_all();
    }
  }
};

LineWriter::LineWriter(int fd, DropNotice notice, std::size_t capacityBytes, const char* threadName,
                       std::chrono::milliseconds idleExit)
    : state_(std::make_shared<State>()) {
  state_->idleExit = idleExit;
  state_->progress = std::chrono::steady_clock::now();
  state_->fd = fd;
  state_->notice = std::move(notice);
  state_->capacity = capacityBytes;
  state_->threadName = threadName;
  state_->ownerPid = currentPid();
  std::lock_guard lock(registryMutex());
  registry().insert(this);
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(registryMutex());
    registry().erase(this);
  }
  Flush();
  std::lock_guard lock(state_->mu);
  state_->stop = true;
  state_->wake.notify_all();
}

void LineWriter::Write(std::string text) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.forked()) {
    if (!s.sealed) writeAll(s.fd, text);
    return;
  }
  if (s.push(std::move(text), lock)) State::wakeWriter(state_);
}

bool LineWriter::Flush(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.forked()) return true;
  std::uint64_t target = s.handedOver;
  return s.written.wait_for(lock, limit, [&] { return s.done >= target; });
}

void LineWriter::SetOutput(int fd) {
  Flush();
  std::lock_guard lock(state_->mu);
  state_->fd = fd;
}

void LineWriter::WriteLast(std::string text, std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.sealed) return;
  if (s.forked()) {
    writeAll(s.fd, text);
    s.sealed = true;
    return;
  }
  // The last text always gets in, whatever the queue holds; nothing after it.
  s.queuedBytes += text.size();
  s.queue.push_back(std::move(text));
  std::uint64_t target = ++s.handedOver;
  s.sealed = true;
  State::wakeWriter(state_);
  s.written.notify_all();
  s.written.wait_for(lock, limit, [&] { return s.done >= target; });
}

void FlushAll(std::chrono::milliseconds limit) {
  std::lock_guard lock(registryMutex());
  for (LineWriter* w : registry()) w->Flush(limit);
}

}  // namespace orvane::log
