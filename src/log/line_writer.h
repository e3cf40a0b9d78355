// A bounded hand-off of text lines to a writer thread for one output
// descriptor. Callers never wait on the output: when it does not keep up
// (a paused terminal, a pipe nobody reads), lines are dropped, and the next
// line that fits is preceded by a notice that counts them. Each output has a
// thread of its own, so one that blocks holds up no other; the thread is
// started by the first line and ends after kIdleExit without one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>

namespace orvane::log {

class LineWriter {
 public:
  // The text that stands for n dropped lines (a whole line, line feed included).
  using DropNotice = std::function<std::string(std::uint64_t n)>;

  // capacityBytes bounds the text handed over and not yet written.
  LineWriter(int fd, DropNotice notice, std::size_t capacityBytes = kDefaultCapacity,
             const char* threadName = "log-writer", std::chrono::milliseconds idleExit = kIdleExit);
  ~LineWriter();  // writes what is queued (waiting at most a short while), then stops
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Hands a line over; never waits on the output. While the writer thread is
  // making progress a full queue is waited on for a short while, so a fast
  // burst into a file or a reading pipe loses nothing; once the output has
  // made no progress for kStallLimit, lines are dropped at once.
  void Write(std::string text);

  // Waits (at most `limit`) until everything handed over so far is written.
  bool Flush(std::chrono::milliseconds limit = kFlushLimit);

  // Writes what is queued, then switches to another descriptor.
  void SetOutput(int fd);

  // The last text: no line handed over after this one is ever written. Waits
  // at most `limit` for it to be written (an output that is blocked for good
  // cannot take it; the caller goes on regardless).
  void WriteLast(std::string text, std::chrono::milliseconds limit = kFlushLimit);

  static constexpr std::size_t kDefaultCapacity = 1024 * 1024;
  // How long the output may make no progress before it counts as stalled:
  // long enough for a writer thread that a busy machine did not schedule,
  // short enough that a stalled output holds a caller up once, briefly.
  static constexpr std::chrono::milliseconds kStallLimit{500};
  static constexpr std::chrono::milliseconds kFlushLimit{2000};
  static constexpr std::chrono::milliseconds kIdleExit{10000};

 private:
  // Shared with the writer thread, which may outlive the LineWriter when its
  // output is blocked for good.
  struct State;
  std::shared_ptr<State> state_;
};

// Flushes every LineWriter alive in the process (tests read what was logged).
void FlushAll(std::chrono::milliseconds limit = LineWriter::kFlushLimit);

}  // namespace orvane::log
