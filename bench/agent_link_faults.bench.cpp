// CPU share of the panel's back end (everything but the window) while the
// agent on 127.0.0.1:10101 is missing or broken, next to a working agent:
// each case runs a fresh back end in a child process and reads its CPU time
// from /proc over the measuring window, after a settling time.
//
//   scripts/netns.sh build/bench_agent_link_faults [seconds-per-case] [settle-seconds]
//   (run from the repository root or anywhere: the demo agent is found beside this program)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/demo_agent.h"
#include "panel_process.h"
#include "web/bridge_token.h"

using namespace std::chrono;
using orvane::testing::DemoAgent;

namespace {

struct Case {
  const char* name;
  bool agent;
  std::vector<std::string> flags;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const double settle = argc > 2 ? std::atof(argv[2]) : 5.0;
  const std::vector<Case> cases = {
      {"no agent", false, {}},
      {"GetLog failing (Unavailable)", true, {"--fail", "GetLog=Unavailable"}},
      {"invalid UTF-8 answers",
       true,
       {"--bad-utf8", "GetLog", "--bad-utf8", "GetOrvaneInfo", "--bad-utf8", "GetConfig", "--bad-utf8",
        "GetVNodeConfig"}},
      {"oversized answers",
       true,
       {"--oversize", "GetLog", "--oversize", "GetSystemStats", "--oversize", "GetOrvaneInfo", "--oversize",
        "GetConfig", "--oversize", "GetVNodeConfig"}},
      {"working agent (activity log)", true, {}},
  };
  std::printf("panel back end CPU, %.0f s per case after %.0f s settling (goal: under 1%% of a core)\n",
              seconds, settle);
  for (const auto& c : cases) {
    std::unique_ptr<DemoAgent> agent;
    if (c.agent) {
      agent = std::make_unique<DemoAgent>(c.flags, "127.0.0.1:10101");
      if (agent->address().empty()) {
        std::fprintf(stderr, "the demo agent did not start (%s)\n",
                     orvane::testing::DemoAgentProgram().c_str());
        return 1;
      }
    }
    const pid_t panel = orvane::bench::StartPanelBackend(orvane::web::GenerateBridgeToken());
    std::this_thread::sleep_for(duration<double>(settle));
    const auto before = orvane::bench::ReadFigures(panel);
    const auto threadsBefore = orvane::bench::ThreadCpu(panel);
    const auto start = steady_clock::now();
    std::this_thread::sleep_for(duration<double>(seconds));
    const auto after = orvane::bench::ReadFigures(panel);
    const double wall = duration<double>(steady_clock::now() - start).count();
    std::printf("  %-32s %6.2f%% of a core  (%.0f ms CPU in %.1f s; %ld threads, %.1f MiB resident)\n",
                c.name, 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall,
                1000.0 * (after.cpuSeconds - before.cpuSeconds), wall, after.threads, after.rssMiB);
    for (const auto& [cpu, name] :
         orvane::bench::Busiest(threadsBefore, orvane::bench::ThreadCpu(panel), 4)) {
      std::printf("      %6.0f ms  %s\n", cpu * 1000.0, name.c_str());
    }
    std::fflush(stdout);
    orvane::bench::StopPanelBackend(panel);
    if (agent) {
      agent->stop();
    }
  }
  return 0;
}
