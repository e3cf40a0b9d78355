// The panel's back end in a child process of a benchmark: the program's own
// app::Backend (hand-off queues, local agent link, peer table, bridge,
// pollers, discovery), everything but the window. The benchmark measures the child
// from outside, through /proc, so its own clients never count.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/backend.h"
#include "app/process_setup.h"
#include "log/logger.h"

namespace orvane::bench {

// Forks the back end, whose bridge accepts handshakes that present token;
// call it while the benchmark has no thread of its own. The child's log and
// request log go to /dev/null; it dies with its parent.
inline pid_t StartPanelBackend(const std::string& token) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
  app::PrepareProcess();
  app::BackendOptions options;
  options.logFd = devnull;
  options.bridge.token = token;
  auto backend = app::Backend::Start(std::move(options));
  if (!backend) ::_exit(1);
  for (;;) ::pause();
}

inline void StopPanelBackend(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

struct ProcessFigures {
  long threads = 0;
  double rssMiB = 0;
  double cpuSeconds = 0;  // user + system so far
};

// User plus system CPU seconds of a /proc/<pid>/stat or task stat line
// (fields 14 and 15, counted after the command name in parentheses).
inline double StatCpuSeconds(const std::string& text) {
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline ProcessFigures ReadFigures(pid_t pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) f.threads = std::stol(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) f.rssMiB = std::stod(line.substr(6)) / 1024.0;  // kB
  }
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  if (text.rfind(')') == std::string::npos) return f;
  f.cpuSeconds = StatCpuSeconds(text);
  return f;
}

// CPU seconds so far of each thread of the process, by "name (tid)".
inline std::map<std::string, double> ThreadCpu(pid_t pid) {
  std::map<std::string, double> out;
  std::error_code ec;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::ifstream in(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    out[text.substr(open + 1, close - open - 1) + " (" + entry.path().filename().string() + ")"] =
        StatCpuSeconds(text);
  }
  return out;
}

// The threads that used the most CPU between two readings, busiest first.
inline std::vector<std::pair<double, std::string>> Busiest(const std::map<std::string, double>& before,
                                                           const std::map<std::string, double>& after,
                                                           std::size_t count) {
  std::vector<std::pair<double, std::string>> used;
  for (const auto& [name, cpu] : after) {
    const auto it = before.find(name);
    const double delta = cpu - (it == before.end() ? 0.0 : it->second);
    if (delta > 0) used.emplace_back(delta, name);
  }
  std::sort(used.rbegin(), used.rend());
  if (used.size() > count) used.resize(count);
  return used;
}

}  // namespace orvane::bench
