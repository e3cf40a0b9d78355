// Command line of the demo agent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <grpcpp/support/status.h>

namespace orvane::demo {

inline constexpr std::uint64_t kHangAlways = UINT64_MAX;

struct Options {
  enum class VNodeBroken { kNo, kTwice, kGarbled };  // GetVNodeConfig: two records, or bytes that are none

  std::string address = "127.0.0.1:10101";
  std::string configFile;                        // empty: keep the configuration in memory only
  std::map<std::string, grpc::Status> failures;  // method name -> status to answer with
  bool vnodeWithoutRecord = false;               // GetVNodeConfig: success, no record
  VNodeBroken vnodeBroken = VNodeBroken::kNo;    // GetVNodeConfig: answered as a broken agent would
  std::optional<std::uint64_t> logChunks;        // end each GetLog stream after N chunks
  std::optional<double> logRate;                 // synthetic chunks per second (0: unthrottled)
  std::optional<std::size_t> logSize;            // synthetic chunk size in bytes
  std::set<std::string> oversize;                // methods answered with a record over 4 MiB
  std::set<std::string> badUtf8;                 // methods answered with invalid UTF-8 text
  bool quiet = false;                            // no activity lines on stderr
  // Methods whose first N calls never answer (until the caller gives up);
  // kHangAlways: every call.
  std::map<std::string, std::uint64_t> hang;
  std::size_t logBurst = 1;  // synthetic chunks written back to back per pause
  bool logStamp = false;     // synthetic chunks carry " t=<monotonic ns>" after the number
  bool traceCalls = false;   // a "call METHOD" line on stdout per call received

  bool syntheticLog() const { return logRate.has_value() || logSize.has_value(); }
};

// Parses argv; on --help or an error prints to stdout/stderr and gives the
// exit status to end with.
std::optional<int> ParseOptions(int argc, char** argv, Options& options);

}  // namespace orvane::demo
