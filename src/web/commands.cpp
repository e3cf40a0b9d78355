#include "web/commands.h"

#include "log/logger.h"
#include "rpc/agent_link.h"
#include "records/record_json.h"

namespace orvane::web {

namespace {

class RealLinkPort final : public AgentPort {
 public:
  RealLinkPort(rpc::AgentLink& link, std::chrono::milliseconds deadline) : link_(link), deadline_(deadline) {}

  std::optional<std::string> Connect(std::string_view address) override { return link_.Connect(address); }

  Outcome UpdateConfig(const launcher::OrvaneConfig& config) override {
    rpc::HandlePtr handle = link_.CurrentAgent();
    if (!handle) return {true, std::nullopt};
    return {false, rpc::UpdateConfig(*handle, config, deadline_)};
  }

  Outcome UpdateVNodeConfig(const launcher::VNodeConfig& config) override {
    rpc::HandlePtr handle = link_.CurrentAgent();
    if (!handle) return {true, std::nullopt};
    return {false, rpc::UpdateVNodeConfig(*handle, config, deadline_)};
  }

 private:
  rpc::AgentLink& link_;
  std::chrono::milliseconds deadline_;
};

void sendReply(const Message& reply, const BroadcastFn& broadcast) {
  Encoded encoded = EncodeMessage(reply);
  if (!encoded.text) {
    log::Printf(log::Level::Error, "error marshaling response: %s", encoded.error);
    return;
  }
  broadcast(std::make_shared<const std::string>(std::move(*encoded.text)));
}

// The texts that differ between the two record commands.
struct RecordTexts {
  std::string_view decodeError;
  std::string_view decoded;
  std::string_view updateError;
  std::string_view updated;
};

constexpr RecordTexts kConfigTexts{"Error marshaling message into config: %s", "Marshaled config struct: %s",
                                   "Error updating Orvane config: %s", "Orvane config updated"};
constexpr RecordTexts kVNodeTexts{"Error marshaling message into vnode config: %s",
                                  "Marshaled vnode config struct: %s", "Error updating VNode config: %s",
                                  "VNode config updated"};

template <typename Record, typename TextOf, typename Update>
void updateRecord(const Message& request, Message& reply, const RecordTexts& texts, TextOf textOf,
                  Update update, const BroadcastFn& broadcast) {
  Record record;
  if (auto error = records::ReadRecordJson(request.Data, record)) {
    log::Printf(log::Level::Error, texts.decodeError, *error);
    reply.Data = *error;
    sendReply(reply, broadcast);
    return;
  }
  log::Printf(log::Level::Info, texts.decoded, textOf(record));
  AgentPort::Outcome outcome = update(record);
  if (outcome.noAgent) {
    reply.Data = std::string(kNotConnected);
  } else if (outcome.error) {
    log::Printf(log::Level::Error, texts.updateError, *outcome.error);
    reply.Data = *outcome.error;
  } else {
    log::Print(log::Level::Debug, texts.updated);
    reply.Success = true;
  }
  log::Printf(log::Level::Info, "sending response: %+v", reply);
  sendReply(reply, broadcast);
}

}  // namespace

std::shared_ptr<AgentPort> LinkPort(rpc::AgentLink& link, std::chrono::milliseconds deadline) {
  return std::make_shared<RealLinkPort>(link, deadline);
}

void ProcessMessage(const Message& request, AgentPort& agent, const BroadcastFn& broadcast) {
  Message reply{request.Command, false, {}};
  if (request.Command == "connect") {
    if (auto error = agent.Connect(request.Data)) {
      reply.Data = *error;
    } else {
      reply.Success = true;
    }
    sendReply(reply, broadcast);
  } else if (request.Command == "config") {
    updateRecord<launcher::OrvaneConfig>(
        request, reply, kConfigTexts, [](const launcher::OrvaneConfig& c) { return records::MaskedTextForm(c); },
        [&](const launcher::OrvaneConfig& c) { return agent.UpdateConfig(c); }, broadcast);
  } else if (request.Command == "vnode_config") {
    updateRecord<launcher::VNodeConfig>(
        request, reply, kVNodeTexts, [](const launcher::VNodeConfig& c) { return records::TextForm(c); },
        [&](const launcher::VNodeConfig& c) { return agent.UpdateVNodeConfig(c); }, broadcast);
  } else {
    reply.Data = "unknown command " + request.Command;
    sendReply(reply, broadcast);
  }
}

}  // namespace orvane::web
