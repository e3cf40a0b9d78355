// A demo agent process on a free loopback port, for the bridge's end-to-end
// tests and benchmarks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace orvane::testing {

// Starts the agent on port 0 and takes the real address from its output; address() stays empty if
// none was printed, so check it before connecting.
class DemoAgent {
 public:
  explicit DemoAgent(std::vector<std::string> extra = {}) {
    using namespace std::chrono_literals;
    std::vector<std::string> argv = {BinaryPath("orvane-demo-agent"), "--address", "127.0.0.1:0", "--config",
                                     (dir_.path() / "agent.json").string(), "--quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<Process>(argv);
    // A newline means the address line is complete; an early exit ends the wait too.
    WaitUntil([&] { return process_->stdoutText().find('\n') != std::string::npos || !process_->running(); }, 10s);
    std::string out = process_->stdoutText();
    auto at = out.find("listening on ");
    // 13 is the length of "listening on "; with at 0 and the newline at 27, this takes 14
    // characters.
    if (at != std::string::npos) address_ = out.substr(at + 13, out.find('\n', at) - at - 13);
  }
  const std::string& address() const { return address_; }
  std::string configFile() const { return ReadFile(dir_.path() / "agent.json"); }
  Process& process() { return *process_; }

 private:
  // Declared before process_, so it is destroyed after it.
  TempDir dir_;
  std::unique_ptr<Process> process_;
  std::string address_;
};

}  // namespace orvane::testing
