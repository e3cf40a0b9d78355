#include "app/backend.h"

#include <chrono>
#include <string>
#include <thread>

#include "records/queues.h"
#include "discovery/announcer.h"
#include "discovery/peer_table.h"
#include "log/logger.h"
#include "rpc/agent_link.h"
#include "rpc/pollers.h"
#include "web/server.h"

namespace orvane::app {

void InitSubsystems() {
  records::Queues();
  discovery::DefaultTable();  // the empty table; its expiry task starts with it
  rpc::DefaultLink().Connect("");  // the local agent; the outcome is not looked at
}

void StartBackend(std::string_view version, std::string_view buildDate, std::string bridgeToken) {
  // The bridge: when it stops, the process ends with its error.
  std::thread([token = std::move(bridgeToken)]() mutable { log::Fatal(web::Serve(std::move(token))); }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread([v = std::string(version), d = std::string(buildDate)] { rpc::Start(v, d); }).detach();
  std::thread([v = std::string(version), d = std::string(buildDate)] { discovery::Discover(v, d); }).detach();
}

}  // namespace orvane::app
