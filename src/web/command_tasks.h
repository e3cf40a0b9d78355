// The bridge's command tasks: each runs on a thread of its own, owned here.
// Their number is bounded across all clients (reconnecting front ends must
// not pile up tasks stuck behind an agent); finished threads are joined as
// new ones start, and StopAndJoin ends them all before the bridge goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "text/result.h"

namespace orvane::web {

class CommandTasks {
 public:
  // Why a task was not started.
  struct Refusal {
    bool atLimit = false;  // the limit was reached, or the tasks are stopping
    std::string text;      // what went wrong, for the log
  };
  using StartResult = text::Result<void, Refusal>;
  // Runs a command; the token is set once the bridge is going away.
  using Task = std::function<void(std::stop_token)>;

  // Two clients' worth of the per-client limit.
  static constexpr std::size_t kDefaultLimit = 64;

  explicit CommandTasks(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  ~CommandTasks() { StopAndJoin(); }
  CommandTasks(const CommandTasks&) = delete;
  CommandTasks& operator=(const CommandTasks&) = delete;

  // Starts the task on a new thread; refused (and nothing started) at the
  // limit, after StopAndJoin, or when no thread can be made.
  StartResult Start(Task task);

  // Tasks started and not yet finished.
  std::size_t Running();

  // Refuses new tasks, requests stop of the running ones and joins them all.
  // A task inside an agent call returns when the call does, at the latest at
  // the call's deadline. Never call it from a task.
  void StopAndJoin();

 private:
  void Finish(std::uint64_t id);
  // The threads of finished tasks, taken out to be joined outside the lock.
  std::vector<std::jthread> TakeFinished();

  std::mutex mu_;
  const std::size_t limit_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, std::jthread> threads_;
  std::vector<std::uint64_t> finished_;
};

}  // namespace orvane::web
