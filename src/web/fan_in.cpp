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

constexpr std::size_t kForwardBatch = 64;
constexpr std::chrono::microseconds kBurstGather{1000};

template <typename T, typename Make>
void forward(std::stop_token stop, records::BoundedQueue<T>& source, Make make, const HandToHub& hub) {
  platform::NameThread("bridge-fan-in");
  // What a burst queued is taken in one step, so a burst costs one wake-up
  // of this thread, not one per item.
  while (true) {
    std::vector<T> items = source.pop_some(kForwardBatch, stop);
    if (items.empty()) return;  // closed and drained, or stopped
    std::vector<StampedEnvelope> envelopes;
    envelopes.reserve(items.size());
    for (const T& item : items) {
      text::Result<std::string> encoded = EncodeMessage(make(item));
      if (!encoded.ok()) {
        log::Printf(log::Level::Error, "Error marshaling message: %s", encoded.error());
        continue;
      }
      envelopes.push_back(
          {std::make_shared<const std::string>(std::move(encoded).value()), GenerationOf(item)});
    }
    if (!envelopes.empty() && !hub(std::move(envelopes), stop)) return;
    // More than one item: a burst is under way. Letting the rest of it
    // gather for a moment costs that much delay and saves the producer a
    // wake-up per item (it signals only while this thread waits).
    if (items.size() > 1) platform::WaitFor(stop, kBurstGather);
  }
}

void tick(std::stop_token stop, records::BoundedQueue<discovery::Snapshot>& out,
          const FanInOptions& options) {
  platform::NameThread("bridge-ticker");
  while (!stop.stop_requested()) {
    if (!out.push(options.discovered(), stop)) return;
    platform::WaitFor(stop, options.discoveryPeriod);
  }
}

}  // namespace

FanIn::FanIn(records::HandOffQueues& queues, HandToHub hub, FanInOptions options)
    : discoveryQueue_(options.discoveryCapacity) {
  threads_.emplace_back([this, options](std::stop_token stop) { tick(stop, discoveryQueue_, options); });
  threads_.emplace_back(
      [&queues, hub](std::stop_token stop) { forward(stop, queues.stats, StatsMessage, hub); });
  threads_.emplace_back(
      [&queues, hub](std::stop_token stop) { forward(stop, queues.logs, LogMessage, hub); });
  threads_.emplace_back(
      [&queues, hub](std::stop_token stop) { forward(stop, queues.vnodeConfigs, VNodeConfigMessage, hub); });
  threads_.emplace_back(
      [this, hub](std::stop_token stop) { forward(stop, discoveryQueue_, DiscoveryMessage, hub); });
}

FanIn::~FanIn() {
  for (auto& t : threads_) t.request_stop();
  threads_.clear();  // joins
}

}  // namespace orvane::web
