/*
 * Turns a level and a message into one key=value line and hands it to a LineWriter, whose thread
 * does the output. Print filters by threshold, reads the clock and builds the line with
 * FormatLine, which quotes and escapes values so that a message cannot break out of its line. The
 * verb scanner here serves the Sprintf templates, which call it once per argument. A fatal message
 * takes its own path: it seals the writer, runs the registered notice and ends the process.
 */
#include "log/logger.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "platform/local_time.h"
#include "log/output.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace orvane::log {

namespace detail {

// Returns the position just past the verb, where the next call resumes. "a%%b %s" appends "a%b "
// and returns 7; the doubled percent is handled here and takes no argument.
std::size_t NextVerb(std::string_view fmt, std::size_t pos, std::string& out, bool& plus) {
  while (pos < fmt.size()) {
    std::size_t pct = fmt.find('%', pos);
    if (pct == std::string_view::npos) break;
    out.append(fmt.substr(pos, pct - pos));
    std::string_view rest = fmt.substr(pct + 1);
    if (rest.starts_with('%')) {
      out += '%';
      pos = pct + 2;
      continue;
    }
    if (rest.starts_with("+v")) {
      plus = true;
      return pct + 3;
    }
    if (rest.starts_with('s') || rest.starts_with('v')) {
      plus = false;
      return pct + 2;
    }
    // Not a verb we know: keep it as written.
    out += '%';
    // Steps over the percent sign only, so the letter after it joins the next literal piece and
    // "%d" comes out as "%d".
    pos = pct + 1;
  }
  if (pos < fmt.size()) out.append(fmt.substr(pos));
  return std::string_view::npos;
}

}  // namespace detail

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  // Reached only by a number cast to Level that matches no enumerator.
  return "unknown";
}

std::string FormatTimestamp(const Stamp& stamp) {
  using namespace std::chrono;
  // Adding the offset first lets the UTC calendar types below yield local date and time.
  auto shifted = stamp.time + seconds(stamp.offsetSeconds);
  // floor rounds down where a plain cast would truncate, so the time of day is not negative before
  // 1970.
  auto day = floor<days>(shifted);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> tod{floor<milliseconds>(shifted - day)};
  int off = stamp.offsetSeconds;
  char sign = off < 0 ? '-' : '+';
  // The sign is printed separately, so the division works on a positive number: -12600 gives
  // "-0330".
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02u/%02u %02lld:%02lld:%02lld.%03lld %c%02d%02d",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long long>(tod.hours().count()),
                static_cast<long long>(tod.minutes().count()), static_cast<long long>(tod.seconds().count()),
                static_cast<long long>(tod.subseconds().count()), sign, off / 3600, (off % 3600) / 60);
  return buf;
}

namespace {

bool isBareChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '+':
    case '-':
    case '.':
    case '/':
    case '@':
    case '^':
    case '_': return true;
    default: return false;
  }
}

bool needsQuoting(std::string_view value) {
  // Quoting an empty value writes "" and leaves no bare key behind.
  if (value.empty()) return true;
  for (unsigned char c : value) {
    if (!isBareChar(c)) return true;
  }
  return false;
}

void appendHexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += text::kHexDigits[c >> 4];
  out += text::kHexDigits[c & 0xF];
}

// The code point of a valid sequence of 2 or 3 bytes (the ones looked at
// below all have 2 or 3).
char32_t codePoint(std::string_view seq) {
  // Goes through unsigned char so that a byte above 0x7F is not sign-extended. E2 80 A8 gives
  // 0x2000 | 0 | 0x28 = U+2028.
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(seq[i])); };
  if (seq.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (seq.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  // A longer sequence gives 0, which isHiddenControl does not match, so the caller keeps its bytes
  // as they are.
  return 0;
}

// Valid characters that a terminal or a viewer would act on rather than
// show: the C1 controls (a terminal takes U+009B as the start of an escape
// sequence), the line and paragraph separators (a line break to many
// viewers) and the bidirectional controls (they reorder the text around
// them, so a line could read as something else).
bool isHiddenControl(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

void appendCodePoint(std::string& out, char32_t cp) {
  out += "\\u";
  // Four digits are enough, since every character isHiddenControl picks lies below U+10000.
  for (int shift = 12; shift >= 0; shift -= 4) out += text::kHexDigits[(cp >> shift) & 0xF];
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      std::size_t len = text::Utf8SequenceLength(value.substr(i));
      // With no valid sequence here, only one byte is escaped, and decoding starts afresh at the
      // next.
      if (len == 0) {
        appendHexByte(out, c);
        ++i;
      } else if (const char32_t cp = codePoint(value.substr(i, len)); isHiddenControl(cp)) {
        appendCodePoint(out, cp);
        i += len;
      } else {
        out.append(value.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          appendHexByte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
}

void AppendValue(std::string& out, std::string_view value) {
  if (!needsQuoting(value)) {
    out.append(value);
    return;
  }
  out += '"';
  AppendEscaped(out, value);
  out += '"';
}

std::string FormatLine(const Stamp& stamp, Level level, std::string_view msg) {
  std::string line;
  line.reserve(48 + msg.size());
  line += "time=";
  // The timestamp contains spaces and colons, so it comes out in quotes.
  AppendValue(line, FormatTimestamp(stamp));
  line += " level=";
  line += LevelName(level);
  if (!msg.empty()) {
    line += " msg=";
    AppendValue(line, msg);
  }
  line += '\n';
  return line;
}

Logger::Logger(int fd, Level threshold, Clock clock) : threshold_(threshold), clock_(std::move(clock)) {
  // LineWriter calls this while it holds its own lock, so it must build the text without logging
  // through this object. It reads clock_, which is declared before writer_ and therefore outlives
  // it.
  writer_ = std::make_unique<LineWriter>(fd, [this](std::uint64_t n) {
    return FormatLine(clock_(), Level::Error,
                      std::to_string(n) + " log lines dropped: the log output did not keep up");
  });
}

Logger::~Logger() = default;

void Logger::SetOutput(int fd) {
  writer_->SetOutput(fd);
}

void Logger::Flush() {
  // The wait is bounded and its result is dropped, so returning does not prove that the lines were
  // written.
  writer_->Flush();
}

void Logger::WriteRaw(std::string text) {
  // No threshold, escaping or line feed is applied here; the text can be dropped like a line when
  // the output stalls.
  writer_->Write(std::move(text));
}

void Logger::Print(Level level, std::string_view msg) {
  // A lower number is more severe. Testing first spares a disabled level the clock call and the
  // formatting.
  if (!Enabled(level)) return;
  writer_->Write(FormatLine(clock_(), level, msg));
}

void Logger::PrintLast(Level level, std::string_view msg) {
  // Skips the threshold. The writer is sealed afterwards, so a second call writes nothing.
  writer_->WriteLast(FormatLine(clock_(), level, msg));
}

Logger& Default() {
  static Logger logger;
  return logger;
}

namespace {
// Atomic because one thread may set the notice while another is in Fatal.
std::atomic<FatalNotice> fatalNotice{nullptr};
}  // namespace

void SetFatalNotice(FatalNotice notice) {
  fatalNotice.store(notice);
}

void Fatal(std::string_view msg) {
  // What other tasks logged before goes out first; no line follows this one.
  Default().PrintLast(Level::Fatal, msg);
  // Loaded once, so the null test and the call use the same pointer even if it is replaced
  // meanwhile.
  if (FatalNotice notice = fatalNotice.load()) notice(msg);
  // Runs no destructors or exit handlers, so a line still unwritten when the wait in PrintLast ran
  // out is lost.
  std::_Exit(1);
}

}  // namespace orvane::log
