// Starting the demo agent on a free loopback port for a test.
#pragma once

#include <fcntl.h>  // process.h uses the open flags

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace orvane::testing {

class DemoAgent {
 public:
  explicit DemoAgent(std::vector<std::string> flags = {}, std::string host = "127.0.0.1") {
    std::vector<std::string> argv = {BinaryPath("orvane-demo-agent"), "--quiet", "--address", host + ":0"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    process_ = std::make_unique<Process>(argv);
    const std::string marker = "listening on ";
    WaitUntil([&] { return process_->stdoutText().find('\n') != std::string::npos || !process_->running(); },
              std::chrono::seconds(10));
    const std::string out = process_->stdoutText();
    const std::size_t at = out.find(marker);
    if (at != std::string::npos) address_ = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
  }

  // HOST:PORT, empty when the agent did not start.
  const std::string& address() const { return address_; }
  int port() const { return std::stoi(address_.substr(address_.rfind(':') + 1)); }
  Process& process() { return *process_; }
  void Stop() { process_->signal(SIGTERM); process_->wait(std::chrono::seconds(5)); }

 private:
  std::unique_ptr<Process> process_;
  std::string address_;
};

}  // namespace orvane::testing
