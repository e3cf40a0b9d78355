/*
 * Carries out one decoded request against the agent and hands the encoded reply to a broadcast
 * callback. ProcessMessage picks the branch by command name; the two record commands share
 * updateRecord, which decodes the data, calls the agent and turns the outcome into a reply. The
 * agent is reached through AgentPort, whose implementation here forwards to an AgentLink. Calls
 * run on the caller's thread, so the reply is sent after the agent call has returned.
 */
#include "web/commands.h"

#include "log/logger.h"
#include "rpc/agent_link.h"
#include "records/record_json.h"

namespace orvane::web {

namespace {

// Keeps a reference to the link, so the link must outlive the port. The deadline is passed to both
// update calls, not to Connect.
class RealLinkPort final : public AgentPort {
 public:
  RealLinkPort(rpc::AgentLink& link, std::chrono::milliseconds deadline) : link_(link), deadline_(deadline) {}

  text::Status Connect(std::string_view address) override { return link_.Connect(address); }
  std::uint64_t Generation() const override { return link_.Generation(); }

  UpdateResult UpdateConfig(const launcher::OrvaneConfig& config) override {
    // Fetched anew for each update, and held in a local until the call returns. A null handle
    // becomes a failure with noAgent set and no text, which updateRecord answers with
    // kNotConnected.
    rpc::HandlePtr handle = link_.CurrentAgent();
    if (!handle) return text::Fail(UpdateFailure{true, {}});
    return Checked(handle->stub->UpdateConfig(config, deadline_));
  }

  UpdateResult UpdateVNodeConfig(const launcher::VNodeConfig& config) override {
    rpc::HandlePtr handle = link_.CurrentAgent();
    if (!handle) return text::Fail(UpdateFailure{true, {}});
    return Checked(handle->stub->UpdateVNodeConfig(config, deadline_));
  }

 private:
  static UpdateResult Checked(const rpc::CallStatus& status) {
    if (status.ok()) return {};
    return text::Fail(UpdateFailure{false, status.error().text});
  }

  rpc::AgentLink& link_;
  std::chrono::milliseconds deadline_;
};

// A reply that cannot be encoded is logged and dropped, so the broadcast is not called for it.
void sendReply(const Message& reply, const BroadcastFn& broadcast) {
  text::Result<Envelope> encoded = EncodeEnvelope(reply);
  if (!encoded.ok()) {
    log::Printf(log::Level::Error, "error marshaling response: %s", encoded.error());
    return;
  }
  broadcast(std::move(encoded).value());
}

// The texts that differ between the two record commands.
struct RecordTexts {
  // decodeError, decoded and updateError are format strings that each take one %s; updated takes
  // no argument and goes to Print.
  std::string_view decodeError;
  std::string_view badData;  // the reply to undecodable data
  std::string_view decoded;
  std::string_view updateError;
  std::string_view updated;
};

constexpr RecordTexts kConfigTexts{"Error marshaling message into config: %s", kBadConfigData,
                                   "Marshaled config struct: %s", "Error updating Orvane config: %s",
                                   "Orvane config updated"};
constexpr RecordTexts kVNodeTexts{"Error marshaling message into vnode config: %s", kBadVNodeData,
                                  "Marshaled vnode config struct: %s", "Error updating VNode config: %s",
                                  "VNode config updated"};

// Each path through here sends one reply. Undecodable data is answered before update is called, so
// the agent never sees a partly read record.
template <typename Record, typename TextOf, typename Update>
void updateRecord(const Message& request, Message& reply, const RecordTexts& texts, TextOf textOf,
                  Update update, const BroadcastFn& broadcast) {
  Record record;
  if (text::Status read = records::ReadRecordJson(request.Data, record); !read.ok()) {
    log::Printf(log::Level::Error, texts.decodeError, read.error());
    reply.Data = std::string(texts.badData);
    sendReply(reply, broadcast);
    return;
  }
  // textOf decides what the log shows of the record: the "config" command passes the masked form,
  // "vnode_config" the plain one.
  log::Printf(log::Level::Info, texts.decoded, textOf(record));
  const AgentPort::UpdateResult outcome = update(record);
  if (!outcome.ok() && outcome.error().noAgent) {
    reply.Data = std::string(kNotConnected);
  } else if (!outcome.ok()) {
    // The agent's error text goes both to the log and to the clients, as the reply's Data.
    log::Printf(log::Level::Error, texts.updateError, outcome.error().text);
    reply.Data = outcome.error().text;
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
  // The reply starts as a failure with the request's command name; success has to be set
  // explicitly, so the unknown-command branch just adds its text.
  Message reply{request.Command, false, {}};
  if (request.Command == "connect") {
    // For "connect" the request's Data is the address itself, not JSON. The clients get the fixed
    // kBadAddress text; the detailed reason stays in the log.
    if (const text::Status connected = agent.Connect(request.Data); !connected.ok()) {
      log::Printf(log::Level::Error, "connect refused: %s", connected.error());
      reply.Data = std::string(kBadAddress);
    } else {
      reply.Success = true;
    }
    sendReply(reply, broadcast);
  } else if (request.Command == "config") {
    updateRecord<launcher::OrvaneConfig>(
        request, reply, kConfigTexts,
        [](const launcher::OrvaneConfig& c) { return records::MaskedTextForm(c); },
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
