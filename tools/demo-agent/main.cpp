// orvane-demo-agent: serves the Launcher service on loopback with the real
// statistics of this machine, a configuration kept in a JSON file, and its
// own activity as the log stream. See --help.
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <thread>

#include "discovery/announcer.h"
#include "agent_state.h"
#include "host_facts.h"
#include "launcher_service.h"
#include "options.h"

#ifndef ORVANE_DEMO_AGENT_VERSION
#define ORVANE_DEMO_AGENT_VERSION "v0.9.0-demo"
#endif

namespace orvane::demo {
namespace {

// The port of HOST:PORT must be a number from 0 (any free port) to 65535;
// the runtime would silently wrap a larger one onto another port.
bool ValidListenAddress(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string_view port(address.data() + colon + 1, address.size() - colon - 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return !port.empty() && ec == std::errc() && end == port.data() + port.size() && value <= 65535;
}

// Tells the log how the simulated queue connection comes and goes.
void WatchStatus(const AgentIdentity& identity, AgentState& state, ActivityLog& log, std::stop_token stop) {
  bool wasConnected = !state.Status(identity.started).mq_connected();
  int tick = 0;
  while (!stop.stop_requested()) {
    const launcher::OrvaneStatus s = state.Status(identity.started);
    if (s.mq_connected() != wasConnected) {
      wasConnected = s.mq_connected();
      log.Write(wasConnected ? "INFO" : "WARN",
                wasConnected ? "MQTT connected" : "MQTT connection lost, caching records offline");
    }
    if (++tick % 10 == 0) {
      log.Write("INFO", "command queue " + std::to_string(s.cmd_queue_length()) + ", offline cache " +
                            std::to_string(s.offline_queue_length()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// Every background task of the agent starts here, after the server is up.
// A LAN announcer belongs here too: it finds the agent's uuid and
// friendly_name in state.Config() (they change with UpdateConfig) and its
// version, build date and start time in identity.
std::vector<std::jthread> StartBackgroundTasks(const AgentIdentity& identity, AgentState& state,
                                               ActivityLog& log) {
  std::vector<std::jthread> tasks;
  tasks.emplace_back([&](std::stop_token stop) { WatchStatus(identity, state, log, stop); });
  // Announce this agent on the LAN as the panel's switcher expects; uuid and
  // name are read again before each run so that a configuration change shows.
  tasks.emplace_back([&identity, &state](std::stop_token stop) {
    discovery::Announce(
        [&identity, &state] {
          discovery::Info own =
              discovery::OwnRecord(discovery::kAgentRole, identity.version, identity.buildDate);
          const launcher::OrvaneConfig config = state.Config();
          own.Serial = config.uuid();
          own.FriendlyName = config.friendly_name();
          discovery::ZonedTime started;
          if (discovery::ParseRfc3339(identity.startTime, started)) own.StartedOn = started;
          return own;
        },
        stop);
  });
  return tasks;
}

int Run(const Options& options) {
  gpr_set_log_function([](gpr_log_func_args* args) {
    if (args->severity == GPR_LOG_SEVERITY_ERROR) std::fprintf(stderr, "grpc: %s\n", args->message);
  });
  if (!ValidListenAddress(options.address)) {
    std::fprintf(stderr, "orvane-demo-agent: invalid address \"%s\" (HOST:PORT, port 0 to 65535)\n",
                 options.address.c_str());
    return 2;
  }

  // Ended by SIGINT or SIGTERM through the waiting thread below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  AgentIdentity identity{ORVANE_DEMO_AGENT_VERSION, __DATE__ " " __TIME__, Rfc3339Now(),
                         std::chrono::steady_clock::now()};
  ActivityLog log(!options.quiet);
  AgentState state(options.configFile, log);
  if (auto err = state.Load()) {
    std::fprintf(stderr, "orvane-demo-agent: %s\n", err->c_str());
    return 1;
  }

  LauncherService service(options, identity, state, log);
  VNodeConfigService vnodeService(service);
  grpc::ServerBuilder builder;
  // gRPC shares ports by default; a second agent on a taken port must fail.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  int port = 0;
  builder.AddListeningPort(options.address, grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  builder.RegisterCallbackGenericService(&vnodeService);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "orvane-demo-agent: cannot listen on %s (is the port taken?)\n",
                 options.address.c_str());
    return 1;
  }
  const std::string host = options.address.substr(0, options.address.rfind(':'));
  std::printf("listening on %s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  log.Write("INFO", "demo agent " + identity.version + " serving the Launcher service on " + host + ":" +
                        std::to_string(port));

  std::vector<std::jthread> tasks = StartBackgroundTasks(identity, state, log);

  int received = 0;
  sigwait(&signals, &received);
  log.Write("INFO", "stopping");
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
  tasks.clear();
  return 0;
}

}  // namespace
}  // namespace orvane::demo

int main(int argc, char** argv) {
  orvane::demo::Options options;
  if (auto status = orvane::demo::ParseOptions(argc, argv, options)) return *status;
  return orvane::demo::Run(options);
}
