// The Launcher service of the demo agent. GetVNodeConfig is served through
// the generic callback API so that it can also finish with success and no
// record (--no-record), which the generated service cannot express.
#pragma once

#include <grpcpp/generic/async_generic_service.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "agent_state.h"
#include "launcher/launcher.grpc.pb.h"
#include "options.h"

namespace orvane::demo {

using LauncherBase = launcher::Launcher::WithGenericMethod_GetVNodeConfig<launcher::Launcher::Service>;

class LauncherService final : public LauncherBase {
 public:
  LauncherService(const Options& options, const AgentIdentity& identity, AgentState& state, ActivityLog& log);

  grpc::Status GetSystemStats(grpc::ServerContext*, const google::protobuf::Empty*,
                              launcher::SystemStats*) override;
  grpc::Status GetOrvaneInfo(grpc::ServerContext*, const google::protobuf::Empty*,
                             launcher::OrvaneInfo*) override;
  grpc::Status GetConfig(grpc::ServerContext*, const google::protobuf::Empty*,
                         launcher::OrvaneConfig*) override;
  grpc::Status GetStatus(grpc::ServerContext*, const google::protobuf::Empty*,
                         launcher::OrvaneStatus*) override;
  grpc::Status GetLog(grpc::ServerContext*, const google::protobuf::Empty*,
                      grpc::ServerWriter<launcher::OrvaneLog>*) override;
  grpc::Status UpdateConfig(grpc::ServerContext*, const launcher::OrvaneConfig*,
                            google::protobuf::Empty*) override;
  grpc::Status UpdateVNodeConfig(grpc::ServerContext*, const launcher::VNodeConfig*,
                                 google::protobuf::Empty*) override;

  // The outcome of GetVNodeConfig: a record, or none with the status; or
  // no answer at all (hang, for --hang).
  grpc::Status VNodeConfigAnswer(launcher::VNodeConfig& out, bool& withRecord, bool& hang);
  // Whether this call of the method is one --hang leaves unanswered (counts
  // the call).
  bool Hangs(const std::string& method);
  Options::VNodeBroken VNodeBrokenAnswer() const { return options_.vnodeBroken; }

 private:
  const grpc::Status* Failure(const std::string& method) const;
  grpc::Status Hang(grpc::ServerContext* context) const;
  grpc::Status SyntheticLog(grpc::ServerContext* context, grpc::ServerWriter<launcher::OrvaneLog>* writer);

  const Options& options_;
  // Calls so far of each method that --hang names (the map is fixed at
  // construction; only the counts change).
  std::map<std::string, std::atomic<std::uint64_t>> hangCalls_;
  const AgentIdentity& identity_;
  AgentState& state_;
  ActivityLog& log_;
};

// Serves GetVNodeConfig (and answers Unimplemented for any unknown path).
class VNodeConfigService final : public grpc::CallbackGenericService {
 public:
  explicit VNodeConfigService(LauncherService& service) : service_(service) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

 private:
  LauncherService& service_;
};

}  // namespace orvane::demo
