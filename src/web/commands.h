// The commands a front end sends over the bridge, and their replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/launcher.pb.h"
#include "text/result.h"
#include "web/message.h"

namespace orvane::rpc {
class AgentLink;
}

namespace orvane::web {

// Takes a command's encoded reply, which goes to every client. Called once
// per command, on whichever thread the command ends.
using ReplyFn = std::function<void(Envelope)>;

// What the commands need from the agent link.
class AgentPort {
 public:
  // Why an update did not go through.
  struct UpdateFailure {
    bool noAgent = false;  // there was no handle: nothing was called
    std::string text;      // otherwise the agent's (or the link's) error text
  };
  using UpdateResult = text::Result<void, UpdateFailure>;
  using UpdateDone = std::function<void(UpdateResult)>;
  virtual ~AgentPort() = default;
  // Fails, with the reason for the log, when the address cannot be used.
  virtual text::Status Connect(std::string_view address) = 0;
  // Start an update and return; done runs once with its outcome, on any
  // thread (the agent link's, for the link's port), before or after this
  // returns.
  virtual void UpdateConfig(const launcher::OrvaneConfig& config, UpdateDone done) = 0;
  virtual void UpdateVNodeConfig(const launcher::VNodeConfig& config, UpdateDone done) = 0;
  // The link's count of Connects (rpc::AgentLink::Generation): data of an
  // earlier generation is not sent on (web/switch_order.h). A port without
  // such a count gives 0, and nothing is dropped.
  virtual std::uint64_t Generation() const { return 0; }
};

// An agent that never answers must not hold a command's slot for good:
// every update a command makes gets this deadline.
inline constexpr std::chrono::milliseconds kCommandDeadline{10000};

// The real agent link: Connect, and the updates through a copy of the
// current handle, each with the deadline.
std::shared_ptr<AgentPort> LinkPort(rpc::AgentLink& link,
                                    std::chrono::milliseconds deadline = kCommandDeadline);

// Carries out one command: a "connect" at once, an update by starting it.
// The reply comes once, through `reply`: before this returns, or later from
// the thread the agent answered on.
void ProcessMessage(const Message& request, AgentPort& agent, ReplyFn reply);

// The panel's own failure texts that the page shows as notices; the
// English detail of each goes to the log line beside it.
inline constexpr std::string_view kNotConnected = "未连接到Orvane";
// A command refused because too many are in progress.
inline constexpr std::string_view kTooManyCommands = "进行中的命令过多，请稍后再试";
// A "connect" whose address the link refuses.
inline constexpr std::string_view kBadAddress =
    "Orvane地址无效：应为“主机”或“主机:端口”，端口为1到65535之间的数字";
// A "config" or "vnode_config" whose data is no record of that kind.
inline constexpr std::string_view kBadConfigData = "配置数据无法识别";
inline constexpr std::string_view kBadVNodeData = "工位配置数据无法识别";

}  // namespace orvane::web
