// Running the real orvane-gui from tests: a private X server (Xvfb) and a
// machine-wide lock, because every copy of the program uses the same fixed
// ports and test programs may run in parallel.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/process.h"

namespace orvane::testing {

// Held while a test runs the real program; waits for other holders.
class ProgramLock {
 public:
  ProgramLock() {
    fd_ = ::open("/tmp/orvane-program-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ProgramLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProgramLock(const ProgramLock&) = delete;
  ProgramLock& operator=(const ProgramLock&) = delete;

 private:
  int fd_ = -1;
};

// An Xvfb server on a free display; display() is ":N" once it is up.
class VirtualDisplay {
 public:
  VirtualDisplay()
      : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"}) {
    WaitUntil([&] { return !server_.stdoutText().empty() || !server_.running(); }, std::chrono::seconds(20));
    std::string n = server_.stdoutText();
    while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
    if (!n.empty()) display_ = ":" + n;
  }
  const std::string& display() const { return display_; }
  bool up() const { return !display_.empty(); }

 private:
  Process server_;
  std::string display_;
};

}  // namespace orvane::testing
