#include "app/backend.h"

#include <utility>

#include "discovery/announcer.h"
#include "log/logger.h"
#include "platform/thread_name.h"
#include "web/commands.h"

namespace orvane::app {

text::Result<std::unique_ptr<Backend>> Backend::Start(BackendOptions options) {
  // The log's output first: nothing built below writes a line before it.
  log::Default().SetOutput(options.logFd);
  std::unique_ptr<Backend> backend(new Backend(std::move(options)));
  // On this thread, so that a taken port is this call's failure: no task
  // has started yet, and the caller decides what it means.
  if (text::Status listening = backend->bridge_.Listen(); !listening) return text::Fail(listening.error());
  // The bridge listens before the pollers produce: a client that connects
  // as soon as the port answers sees the first snapshot.
  backend->StartBridge();
  backend->StartPollers();
  if (backend->options_.discovery) backend->StartDiscovery();
  return backend;
}

web::ServerOptions Backend::BridgeOptions(BackendOptions& options, Backend& self) {
  web::ServerOptions bridge = std::move(options.bridge);
  bridge.queues = &self.queues_;
  bridge.agent = web::LinkPort(self.link_);
  bridge.fanIn.discovered = [&peers = self.peers_] { return peers.Discovered(); };
  return bridge;
}

Backend::Backend(BackendOptions options)
    : options_(std::move(options)), link_(options_.dial), bridge_(BridgeOptions(options_, *this)) {
  // The first agent; a failure leaves the link without a handle until a
  // "connect" command succeeds, and is not logged.
  (void)link_.Connect(options_.agentAddress);
}

Backend::~Backend() {
  stopping_ = true;
  announcer_ = {};  // asks it to stop, then joins
  pollers_.reset();
  bridge_.Stop();
  bridgeTask_ = {};
}

void Backend::StartBridge() {
  bridgeTask_ = std::jthread([this] {
    text::Status served = bridge_.Run();  // names this thread "bridge-io"
    if (!stopping_ && options_.bridgeEnded) options_.bridgeEnded(served);
  });
}

// The log task, the workstation poller and the stats loop, on the link's
// thread, its link and the Backend's queues; stopped with the Backend.
void Backend::StartPollers() {
  pollers_.emplace(link_, queues_, options_.version, options_.buildDate);
}

void Backend::StartDiscovery() {
  announcer_ = std::jthread([this](const std::stop_token& stop) {
    platform::NameThread("lan-announce");
    discovery::AnnounceSettings settings;
    settings.table = &peers_;  // fills it, and expires its entries on this thread
    discovery::Announce(discovery::OwnRecord(discovery::kPanelRole, options_.version, options_.buildDate),
                        stop, settings);
  });
}

}  // namespace orvane::app
