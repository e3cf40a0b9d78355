/*
 * Turns the command line into an Options value in one pass from left to right. For a flag that
 * takes a value the next argument is fetched first; then one branch checks it and stores the
 * result. The first bad argument prints a message and gives exit status 2, and --help gives 0; an
 * empty result tells the caller to carry on. Fields are stored during the pass, so the options may
 * be partly filled when a status comes back.
 */
#include "options.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "rpc/status_text.h"

namespace orvane::demo {
namespace {

// The handlers look their own names up in the options by exact spelling, so these must match the
// strings used in launcher_service.cpp. A method missing here is refused by the flags that check a
// method name.
constexpr std::string_view kMethods[] = {"GetSystemStats",    "GetOrvaneInfo", "GetConfig",
                                         "GetStatus",         "GetLog",        "UpdateConfig",
                                         "UpdateVNodeConfig", "GetVNodeConfig"};

// Printed exactly as it stands. The defaults named in it are plain text: the address is set in
// Options and the chunk size of 100 in SyntheticLog, so a change there has to be repeated here.
constexpr const char* kHelp = R"(orvane-demo-agent: a stand-in for the Orvane agent's Launcher service, for
tests, benchmarks and trying the panel without a device.

Usage: orvane-demo-agent [flags]

  --address HOST:PORT     where to listen (default 127.0.0.1:10101); port 0 picks
                          a free port. The chosen address is printed on stdout as
                          "listening on HOST:PORT". A port already in use is an error.
  --config FILE           keep the configuration and the workstation list in this
                          JSON file (created when missing, written on every update)
  --quiet                 do not copy the activity log to stderr

Test and benchmark flags:
  --fail METHOD[=CODE[:MESSAGE]]
                          answer METHOD with an error status (repeatable). CODE is a
                          name such as Unavailable, Internal, InvalidArgument or a
                          number; default Internal.
  --no-record             answer GetVNodeConfig with success but no record
  --vnode-answer KIND     answer GetVNodeConfig as a broken agent would: "twice"
                          (two records) or "garbled" (bytes that are no record)
  --log-chunks N          end every GetLog stream with success after N chunks
  --log-rate N            stream synthetic log chunks at N per second (0: as fast
                          as possible) instead of the activity log
  --log-size BYTES        size of each synthetic chunk (default 100)
  --oversize METHOD       answer METHOD (GetSystemStats, GetOrvaneInfo, GetConfig,
                          GetLog, GetVNodeConfig) with a record over 4 MiB
  --bad-utf8 METHOD       answer METHOD (GetOrvaneInfo, GetConfig, GetLog,
                          GetVNodeConfig) with text that is not valid UTF-8
  --hang METHOD[=N]       never answer METHOD (any of the methods below) until the
                          caller cancels or its deadline passes: every call, or the
                          first N calls, after which it answers again (repeatable).
                          A hung GetLog stream is opened and carries nothing
  --log-burst N           with --log-rate, write the synthetic chunks in bursts of N
                          back to back (the rate stays the same; default 1)
  --log-stamp             each synthetic chunk carries " t=NANOSECONDS" (the monotonic
                          clock when it was written) after its number, for latency
  --trace-calls           print "call METHOD" on stdout for every call received
  --help                  this text

Methods: GetSystemStats GetOrvaneInfo GetConfig GetStatus GetLog UpdateConfig
         UpdateVNodeConfig GetVNodeConfig
)";

bool KnownMethod(std::string_view name) {
  for (auto m : kMethods) {
    if (m == name) return true;
  }
  return false;
}

// Accepts a number from 1 to 16 or the exact name that rpc::CodeName gives for one of those codes.
// "14" becomes UNAVAILABLE; "0" is refused, because OK is no failure, and so is "17".
std::optional<grpc::StatusCode> ParseCode(std::string_view text) {
  int number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be the number: "14x" stops early, fails this test and is then tried as a
  // name.
  if (ec == std::errc() && end == text.data() + text.size() && number > 0 && number <= 16) {
    return static_cast<grpc::StatusCode>(number);
  }
  for (int c = 1; c <= 16; ++c) {
    if (rpc::CodeName(static_cast<grpc::StatusCode>(c)) == text) return static_cast<grpc::StatusCode>(c);
  }
  return std::nullopt;
}

// True only when the whole text is one number that fits T. Empty text, a leading space or plus
// sign, trailing characters and overflow all fail, and so does a minus sign for the unsigned
// types. On failure to read a number, out keeps its value.
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<int> ParseOptions(int argc, char** argv, Options& o) {
  // Prints the message and returns the exit status, so that a branch can report and leave with a
  // single return.
  auto fail = [](const std::string& msg) {
    std::fprintf(stderr, "orvane-demo-agent: %s (see --help)\n", msg.c_str());
    return std::optional<int>(2);
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    std::string value;
    // A new flag with a value needs an entry here as well as a branch below. Without it, value
    // stays empty and the flag's argument is read as the next flag.
    const bool takesValue = flag == "--address" || flag == "--config" || flag == "--fail" ||
                            flag == "--log-chunks" || flag == "--log-rate" || flag == "--log-size" ||
                            flag == "--oversize" || flag == "--bad-utf8" || flag == "--hang" ||
                            flag == "--log-burst" || flag == "--vnode-answer";
    if (takesValue) {
      if (i + 1 >= argc) return fail(std::string(flag) + " needs a value");
      // Moves past the value, which is taken as it is even when it looks like a flag: "--config
      // --quiet" names a file "--quiet".
      value = argv[++i];
    }
    if (flag == "--help" || flag == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (flag == "--address") {
      o.address = value;
    } else if (flag == "--config") {
      o.configFile = value;
    } else if (flag == "--quiet") {
      o.quiet = true;
    } else if (flag == "--log-stamp") {
      o.logStamp = true;
    } else if (flag == "--trace-calls") {
      o.traceCalls = true;
    } else if (flag == "--no-record") {
      o.vnodeWithoutRecord = true;
    } else if (flag == "--vnode-answer") {
      if (value == "twice") {
        o.vnodeBroken = Options::VNodeBroken::kTwice;
      } else if (value == "garbled") {
        o.vnodeBroken = Options::VNodeBroken::kGarbled;
      } else {
        return fail("unknown --vnode-answer \"" + value + "\"");
      }
    } else if (flag == "--fail") {
      const std::size_t eq = value.find('=');
      // Without "=", eq is npos and substr takes the whole text, so the method stands alone and
      // the defaults below apply.
      const std::string method = value.substr(0, eq);
      if (!KnownMethod(method)) return fail("unknown method \"" + method + "\"");
      grpc::StatusCode code = grpc::StatusCode::INTERNAL;
      std::string message = "failure injected by --fail";
      if (eq != std::string::npos) {
        std::string rest = value.substr(eq + 1);
        // Only the first "=" and the first colon after it split the text, so the message may hold
        // more of both. "GetConfig=Unavailable:try: later" gives the method GetConfig, the code
        // Unavailable and the message "try: later".
        const std::size_t colon = rest.find(':');
        if (colon != std::string::npos) message = rest.substr(colon + 1);
        auto parsed = ParseCode(rest.substr(0, colon));
        if (!parsed) return fail("unknown status code \"" + rest.substr(0, colon) + "\"");
        code = *parsed;
      }
      // A later --fail for the same method replaces the earlier one; different methods add up.
      o.failures[method] = grpc::Status(code, message);
    } else if (flag == "--log-chunks") {
      std::uint64_t n = 0;
      // 0 is allowed: both log loops compare the count before they write, so they send nothing and
      // end with success.
      if (!ParseNumber(value, n)) return fail("--log-chunks needs a whole number");
      o.logChunks = n;
    } else if (flag == "--log-rate") {
      double r = 0;
      if (!ParseNumber(value, r) || r < 0) return fail("--log-rate needs a number of chunks per second");
      // Having a value at all, even 0, switches GetLog to synthetic chunks; 0 then means no
      // pauses.
      o.logRate = r;
    } else if (flag == "--log-size") {
      std::size_t n = 0;
      // 64u << 20 is 67108864, the upper bound given in the message. A size alone also switches
      // GetLog to synthetic chunks, without --log-rate.
      if (!ParseNumber(value, n) || n == 0 || n > (64u << 20))
        return fail("--log-size needs 1 to 67108864 bytes");
      o.logSize = n;
    } else if (flag == "--hang") {
      const std::size_t eq = value.find('=');
      const std::string method = value.substr(0, eq);
      if (!KnownMethod(method)) return fail("unknown method \"" + method + "\"");
      std::uint64_t calls = kHangAlways;
      // calls keeps kHangAlways unless "=N" follows. N = 0 is refused, as it would name a method
      // to hang and then never hang it.
      if (eq != std::string::npos && (!ParseNumber(value.substr(eq + 1), calls) || calls == 0))
        return fail("--hang " + method + "=N needs a number of calls from 1");
      o.hang[method] = calls;
    } else if (flag == "--log-burst") {
      std::size_t n = 0;
      // The lower bound matters beyond the message: SyntheticLog divides by this number. The flag
      // does not turn on synthetic chunks by itself, and it has no effect without a rate above 0.
      if (!ParseNumber(value, n) || n == 0 || n > 100000) return fail("--log-burst needs 1 to 100000 chunks");
      o.logBurst = n;
    } else if (flag == "--oversize" || flag == "--bad-utf8") {
      // Both flags share this check and differ only in the set they fill, so repeating a method
      // changes nothing.
      if (!KnownMethod(value)) return fail("unknown method \"" + value + "\"");
      (flag == "--oversize" ? o.oversize : o.badUtf8).insert(value);
    } else {
      return fail("unknown flag \"" + std::string(flag) + "\"");
    }
  }
  return std::nullopt;
}

}  // namespace orvane::demo
