// The demo agent as a child process of a test or benchmark: it listens on a
// loop-back address (a free port unless one is given), keeps its
// configuration in a file of its own, and is found beside the running program
// (tests and benchmarks are built into the same directory as the agent).
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace orvane::testing {

inline std::string DemoAgentProgram() {
  return SiblingProgram("orvane-demo-agent");
}

class DemoAgent {
 public:
  // flags: extra command-line flags (orvane-demo-agent --help);
  // listen: HOST:PORT, port 0 for a free one.
  explicit DemoAgent(std::vector<std::string> flags = {}, std::string listen = "127.0.0.1:0") {
    std::vector<std::string> argv = {DemoAgentProgram(), "--quiet",
                                     "--address",        listen,
                                     "--config",         (dir_.path() / "agent.json").string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    process_ = std::make_unique<Process>(argv);
    WaitUntil([&] { return process_->stdoutText().find('\n') != std::string::npos || !process_->running(); },
              std::chrono::seconds(10));
    const std::string out = process_->stdoutText();
    const std::string marker = "listening on ";
    const std::size_t at = out.find(marker);
    if (at != std::string::npos)
      address_ = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
  }

  // HOST:PORT, empty when the agent did not start.
  const std::string& address() const { return address_; }
  int port() const { return std::stoi(address_.substr(address_.rfind(':') + 1)); }
  // The agent's configuration file as it is now.
  std::string configFile() const { return ReadFile(dir_.path() / "agent.json"); }
  Process& process() { return *process_; }
  // Ends the agent (SIGTERM) and waits for it a few seconds.
  void stop() {
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds(5));
  }

 private:
  TempDir dir_;
  std::unique_ptr<Process> process_;
  std::string address_;
};

}  // namespace orvane::testing
