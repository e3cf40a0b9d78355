// The levelled logger: one key=value text line per event, handed whole to a
// writer thread of its own (line_writer.h) that writes it to standard error
// or the output app::Backend gives it.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/format.h"
#include "log/line_writer.h"
#include "platform/local_time.h"

namespace orvane::log {

enum class Level { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

std::string_view LevelName(Level level);

// A wall-clock reading with the local zone offset that applies to it.
using platform::Stamp;

// "2024/12/02 17:21:35.042 +0800": milliseconds truncated, offset as ±hhmm.
std::string FormatTimestamp(const Stamp& stamp);

// Appends a value bare when it is non-empty and only [A-Za-z0-9+-./@^_],
// otherwise quoted as AppendEscaped writes it.
void AppendValue(std::string& out, std::string_view value);

// Appends the value's text for inside double quotes: \" \\ \n \t \r (and
// \a \b \f \v) escapes, \xNN for any other control byte or byte that is
// not valid UTF-8, and \uNNNN for the characters that would act on a
// terminal or reorder the line: C1 controls (U+0080-U+009F), U+2028, U+2029
// and the bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069). Everything else is kept as it is.
void AppendEscaped(std::string& out, std::string_view value);

// One whole line, line feed included; the msg pair is left out when empty.
std::string FormatLine(const Stamp& stamp, Level level, std::string_view msg);

// Local time now, with the zone offset in force at that instant.
using platform::LocalNow;

// Lines go through a bounded hand-off to a writer thread (line_writer.h): a
// blocked output never holds up the caller; lines it cannot take are dropped
// and counted in a later line.
class Logger {
 public:
  using Clock = std::function<Stamp()>;
  // Writes to the given descriptor; the clock is injectable for tests.
  explicit Logger(int fd = 2, Level threshold = Level::Debug, Clock clock = LocalNow);
  ~Logger();

  bool Enabled(Level level) const { return static_cast<int>(level) <= static_cast<int>(threshold_); }

  // Plain call: the message is the value's text.
  void Print(Level level, std::string_view msg);

  // Formatted call: %s, %v and %+v as described in format.h.
  template <typename... Args>
  void Printf(Level level, std::string_view fmt, const Args&... args) {
    if (Enabled(level)) Print(level, Sprintf(fmt, args...));
  }

  // Writes what was handed over so far, then switches the descriptor.
  void SetOutput(int fd);

  // Waits (briefly) until every line handed over so far is written.
  void Flush();

  // Unformatted text into the same output, in order with the lines (the
  // trace of a recovered fault).
  void WriteRaw(std::string text);

  // Writes this line as the very last one: nothing handed over after it is
  // ever written. Waits a short while for it to reach the output.
  void PrintLast(Level level, std::string_view msg);

 private:
  Level threshold_;
  Clock clock_;
  std::unique_ptr<LineWriter> writer_;
};

// The shared logger of the program (standard error, threshold debug).
Logger& Default();

// Convenience calls on the shared logger.
inline void Print(Level level, std::string_view msg) {
  Default().Print(level, msg);
}
template <typename... Args>
void Printf(Level level, std::string_view fmt, const Args&... args) {
  Default().Printf(level, fmt, args...);
}

// A fatal line is written like any other; then the process ends with status 1
// at once, without closing anything in order.
[[noreturn]] void Fatal(std::string_view msg);

// Called with a fatal line's message after the line was written and before
// the process ends: the GUI program shows it to the user (who has no console
// on Windows). None by default; null removes it.
using FatalNotice = void (*)(std::string_view msg);
void SetFatalNotice(FatalNotice notice);
template <typename... Args>
[[noreturn]] void Fatalf(std::string_view fmt, const Args&... args) {
  Fatal(Sprintf(fmt, args...));
}

}  // namespace orvane::log
