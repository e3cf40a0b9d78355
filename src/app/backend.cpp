#include "app/backend.h"

#include <chrono>
#include <string>
#include <thread>

#include "discovery/announcer.h"
#include "discovery/peer_table.h"
#include "log/logger.h"
#include "platform/thread_name.h"
#include "records/queues.h"
#include "rpc/agent_link.h"
#include "rpc/pollers.h"
#include "text/result.h"
#include "web/server.h"

namespace orvane::app {
namespace {

// The back end's long-lived tasks, in the order they start. The agent link
// owns its own watcher. Production never stops them: the process ends with
// _Exit, so this is never destroyed (a normal exit would wait on the bridge).
struct BackendTasks {
  std::jthread peerExpiry;
  std::jthread bridge;
  std::jthread pollers;
  std::jthread announcer;
};

BackendTasks& Tasks() {
  static BackendTasks& tasks = *new BackendTasks;
  return tasks;
}

}  // namespace

void InitSubsystems() {
  records::Queues();
  discovery::DefaultTable();             // the empty table
  (void)rpc::DefaultLink().Connect("");  // the local agent; the outcome is not looked at
}

void StartBackend(std::string_view version, std::string_view buildDate, std::string bridgeToken) {
  BackendTasks& tasks = Tasks();
  // The shared state's own tasks first: the link's watcher (so the local
  // agent's connection goes ahead) and the peer table's expiry.
  rpc::DefaultLink().Start();
  tasks.peerExpiry = std::jthread([](std::stop_token stop) {
    platform::NameThread("lan-expiry");
    discovery::DefaultTable().Cleanup(stop);
  });
  // The bridge: when it stops, the process ends with its error.
  tasks.bridge = std::jthread([token = std::move(bridgeToken)]() mutable {
    text::Status served = web::Serve(std::move(token));
    log::Fatal(served ? std::string("the bridge stopped serving") : served.error());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  tasks.pollers = std::jthread([v = std::string(version), d = std::string(buildDate)](std::stop_token stop) {
    rpc::Start(v, d, stop);
  });
  tasks.announcer = std::jthread([v = std::string(version), d = std::string(buildDate)](
                                     std::stop_token stop) { discovery::Discover(v, d, stop); });
}

}  // namespace orvane::app
