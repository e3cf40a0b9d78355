#include "web/fan_in.h"

#include "platform/stop_wait.h"
#include "platform/thread_name.h"
#include "log/logger.h"
#include "records/record_json.h"

namespace orvane::web {

Message StatsMessage(const records::OrvaneStats& stats) {
  // A snapshot without a JSON form (a double that is not finite) still goes
  // out, with empty data.
  return {"stats", false, stats.ToJson().value_or(std::string())};
}

Message LogMessage(const records::LogEntry& entry) {
  return {"log", false, entry ? entry->content() : std::string()};
}

Message VNodeConfigMessage(const records::VNodeConfigEntry& entry) {
  if (!entry) return {"vnode_config", false, "null"};
  return {"vnode_config", false, records::WriteRecordJson(*entry).value_or(std::string())};
}

Message DiscoveryMessage(const discovery::Snapshot& snapshot) {
  return {"discovery", false, discovery::SnapshotJson(snapshot)};
}

namespace {

using Clock = std::chrono::steady_clock;

// Items taken from one source per turn; the other sources get theirs in the
// same turn, so none waits behind another's burst.
constexpr std::size_t kTakeBatch = 64;
constexpr std::chrono::microseconds kBurstGather{1000};

template <typename T>
void encodeInto(EnvelopeBatch& batch, const T& item, Message (*make)(const T&)) {
  text::Result<Envelope> encoded = EncodeEnvelope(make(item));
  if (!encoded.ok()) {
    log::Printf(log::Level::Error, "Error marshaling message: %s", encoded.error());
    return;
  }
  batch.Add(std::move(encoded).value(), GenerationOf(item));
}

// Encodes what the source holds now (up to kTakeBatch items) into the batch;
// how many items were taken.
template <typename T>
std::size_t takeFrom(records::BoundedQueue<T>& source, Message (*make)(const T&), EnvelopeBatch& batch) {
  const std::vector<T> items = source.try_pop_some(kTakeBatch);
  for (const T& item : items) encodeInto(batch, item, make);
  return items.size();
}

}  // namespace

FanIn::FanIn(records::HandOffQueues& queues, HandToHub hub, FanInOptions options)
    : queues_(queues), hub_(std::move(hub)), options_(std::move(options)) {
  queues_.stats.attach(&signal_);
  queues_.logs.attach(&signal_);
  queues_.vnodeConfigs.attach(&signal_);
  if (options_.commands != nullptr) options_.commands->attach(&signal_);
  task_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
}

FanIn::~FanIn() {
  task_.request_stop();
  task_.join();
  queues_.stats.attach(nullptr);
  queues_.logs.attach(nullptr);
  queues_.vnodeConfigs.attach(nullptr);
  if (options_.commands != nullptr) options_.commands->attach(nullptr);
}

std::size_t FanIn::takeCommands(EnvelopeBatch& batch, std::vector<std::function<void()>>& finished) {
  CommandQueue* commands = options_.commands;
  if (commands == nullptr) return 0;
  for (CommandQueue::Admitted& admitted : commands->TakeAdmitted()) {
    ProcessMessage(admitted.command, *options_.agent,
                   [commands, id = admitted.id](Envelope reply) { commands->Reply(id, std::move(reply)); });
  }
  // A "connect" has replied by now: its reply goes out ahead of anything
  // taken from the queues below.
  std::vector<CommandQueue::Answered> answered = commands->TakeAnswered();
  for (CommandQueue::Answered& a : answered) {
    if (a.reply) batch.Add(std::move(a.reply), kNotFromAgent);
    finished.push_back(std::move(a.finished));
  }
  return answered.size();
}

void FanIn::Run(const std::stop_token& stop) {
  platform::NameThread("bridge-fan-in");
  EnvelopeBatch batch;
  std::vector<std::function<void()>> finished;     // the commands whose replies are in the run
  Clock::time_point nextDiscovery = Clock::now();  // the first snapshot at once
  while (!stop.stop_requested()) {
    if (Clock::now() >= nextDiscovery) {
      // Without a peer table the envelope lists no peers.
      encodeInto(batch, options_.discovered ? options_.discovered() : discovery::Snapshot{},
                 DiscoveryMessage);
      nextDiscovery = Clock::now() + options_.discoveryPeriod;
    }
    // The most taken from one source this turn.
    std::size_t most = takeCommands(batch, finished);
    most = std::max(most, takeFrom(queues_.stats, StatsMessage, batch));
    most = std::max(most, takeFrom(queues_.logs, LogMessage, batch));
    most = std::max(most, takeFrom(queues_.vnodeConfigs, VNodeConfigMessage, batch));
    if (!batch.Empty()) {
      const bool handed = hub_(batch, stop);
      batch.Clear();
      for (auto& f : finished) f();
      finished.clear();
      if (!handed) return;
    }
    for (auto& f : finished) f();  // replies that could not be encoded
    finished.clear();
    if (most > 1) {
      // A burst is under way. Letting the rest of it gather for a moment
      // costs that much delay and saves the producer a wake-up per item.
      platform::WaitFor(stop, kBurstGather);
    } else if (most == 0) {
      signal_.wait_until(nextDiscovery, stop);
    }
  }
}

}  // namespace orvane::web
