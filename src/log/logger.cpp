#include "log/logger.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "platform/local_time.h"
#include "log/output.h"
#include "text/utf8.h"

namespace orvane::log {

namespace detail {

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
  return "unknown";
}

std::string FormatTimestamp(const Stamp& stamp) {
  using namespace std::chrono;
  auto shifted = stamp.time + seconds(stamp.offsetSeconds);
  auto day = floor<days>(shifted);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> tod{floor<milliseconds>(shifted - day)};
  int off = stamp.offsetSeconds;
  char sign = off < 0 ? '-' : '+';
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
  if (value.empty()) return true;
  for (unsigned char c : value) {
    if (!isBareChar(c)) return true;
  }
  return false;
}

void appendHexByte(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

void AppendValue(std::string& out, std::string_view value) {
  if (!needsQuoting(value)) {
    out.append(value);
    return;
  }
  out += '"';
  std::size_t i = 0;
  while (i < value.size()) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      std::size_t len = text::Utf8SequenceLength(value.substr(i));
      if (len == 0) {
        appendHexByte(out, c);
        ++i;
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
  out += '"';
}

std::string FormatLine(const Stamp& stamp, Level level, std::string_view msg) {
  std::string line;
  line.reserve(48 + msg.size());
  line += "time=";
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
  writer_->Flush();
}

void Logger::WriteRaw(std::string text) {
  writer_->Write(std::move(text));
}

void Logger::Print(Level level, std::string_view msg) {
  if (!Enabled(level)) return;
  writer_->Write(FormatLine(clock_(), level, msg));
}

void Logger::PrintLast(Level level, std::string_view msg) {
  writer_->WriteLast(FormatLine(clock_(), level, msg));
}

Logger& Default() {
  static Logger logger;
  return logger;
}

namespace {
std::atomic<FatalNotice> fatalNotice{nullptr};
}  // namespace

void SetFatalNotice(FatalNotice notice) {
  fatalNotice.store(notice);
}

void Fatal(std::string_view msg) {
  // What other tasks logged before goes out first; no line follows this one.
  Default().PrintLast(Level::Fatal, msg);
  if (FatalNotice notice = fatalNotice.load()) notice(msg);
  std::_Exit(1);
}

}  // namespace orvane::log
