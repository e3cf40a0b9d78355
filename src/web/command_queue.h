// The commands of every client on their way through the bridge. A client's
// connection admits each (under a limit across all clients, so reconnecting
// front ends cannot pile up commands stuck behind an agent); the fan-in
// carries them out between two of its hand-offs to the hub, so a "connect"
// and its reply fall in order with the agent's data by construction; their
// replies come back here, at once or when the agent link has answered, and
// the fan-in hands them to the hub. No command holds a thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "records/bounded_queue.h"
#include "text/result.h"
#include "web/message.h"

namespace orvane::web {

class CommandQueue {
 public:
  // Why a command was not admitted.
  struct Refusal {
    bool atLimit = false;  // the limit was reached, or the bridge is stopping
    std::string text;      // what went wrong, for the log
  };
  using AdmitResult = text::Result<void, Refusal>;

  struct Admitted {
    std::uint64_t id = 0;
    Message command;
  };
  struct Answered {
    Envelope reply;  // null: the reply could not be encoded, nothing to send
    std::function<void()> finished;
  };

  // Two clients' worth of the per-client limit.
  static constexpr std::size_t kDefaultLimit = 64;

  explicit CommandQueue(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Any thread. `finished` runs once the command is over: its reply taken
  // on to the hub, or dropped because the bridge is stopping.
  AdmitResult Admit(Message command, std::function<void()> finished);

  // The fan-in: the signal it waits on, which an admitted command or a reply
  // wakes (null: none); the commands admitted since the last take; the
  // replies ready, whose `finished` it runs once it has handed them on.
  void attach(records::ConsumerSignal* signal);
  std::vector<Admitted> TakeAdmitted();
  std::vector<Answered> TakeAnswered();

  // Any thread: the reply to an admitted command, exactly once. Once the
  // queue is stopping, the reply is dropped and the command is over.
  void Reply(std::uint64_t id, Envelope reply);

  // Commands admitted and not yet over.
  std::size_t Running();

  // Refuses new commands, ends those not yet carried out and the replies not
  // yet taken, and waits until every command is over: those at the agent
  // end by their call's deadline at the latest. Not on the fan-in's thread.
  void StopAndWait();

 private:
  // Ends commands taken out under the lock.
  static void Finish(std::vector<std::function<void()>>& finished);

  std::mutex mu_;
  std::condition_variable over_;
  const std::size_t limit_;
  bool stopping_ = false;
  std::uint64_t nextId_ = 0;
  records::ConsumerSignal* signal_ = nullptr;
  std::map<std::uint64_t, std::function<void()>> running_;  // admitted, by id
  std::vector<Admitted> admitted_;
  std::vector<std::pair<std::uint64_t, Envelope>> replies_;
};

}  // namespace orvane::web
