#include "web/commands.h"

#include "log/logger.h"
#include "rpc/agent_link.h"
#include "records/record_json.h"

namespace orvane::web {

namespace {

class RealLinkPort final : public AgentPort {
 public:
  RealLinkPort(rpc::AgentLink& link, std::chrono::milliseconds deadline) : link_(link), deadline_(deadline) {}

  text::Status Connect(std::string_view address) override { return link_.Connect(address); }
  std::uint64_t Generation() const override { return link_.Generation(); }

  void UpdateConfig(const launcher::OrvaneConfig& config, UpdateDone done) override {
    Update(&rpc::AgentStub::UpdateConfig, config, std::move(done));
  }

  void UpdateVNodeConfig(const launcher::VNodeConfig& config, UpdateDone done) override {
    Update(&rpc::AgentStub::UpdateVNodeConfig, config, std::move(done));
  }

 private:
  // Through the handle current now, on the link's thread, where the call is
  // made and answered.
  template <typename Record>
  void Update(void (rpc::AgentStub::*call)(const Record&, std::optional<std::chrono::milliseconds>,
                                           rpc::StatusFn),
              const Record& record, UpdateDone done) {
    rpc::HandlePtr handle = link_.CurrentAgent();
    if (!handle) return done(text::Fail(UpdateFailure{true, {}}));
    auto shared = std::make_shared<UpdateDone>(std::move(done));
    const bool posted = link_.Post([handle, call, record, deadline = deadline_, shared] {
      ((*handle->stub).*call)(record, deadline, [shared](const rpc::CallStatus& status) {
        if (status.ok()) return (*shared)({});
        (*shared)(text::Fail(UpdateFailure{false, status.error().text}));
      });
    });
    if (!posted) (*shared)(text::Fail(UpdateFailure{false, "the agent link has stopped"}));
  }

  rpc::AgentLink& link_;
  std::chrono::milliseconds deadline_;
};

// A reply that cannot be encoded is logged; the command still ends (with an
// empty reply, which the fan-in drops).
void sendReply(const Message& reply, const ReplyFn& send) {
  text::Result<Envelope> encoded = EncodeEnvelope(reply);
  if (!encoded.ok()) {
    log::Printf(log::Level::Error, "error marshaling response: %s", encoded.error());
    send(nullptr);
    return;
  }
  send(std::move(encoded).value());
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

template <typename Record, typename TextOf, typename Update>
void updateRecord(const Message& request, Message reply, const RecordTexts& texts, TextOf textOf,
                  Update update, ReplyFn send) {
  Record record;
  if (text::Status read = records::ReadRecordJson(request.Data, record); !read.ok()) {
    log::Printf(log::Level::Error, texts.decodeError, read.error());
    reply.Data = std::string(texts.badData);
    sendReply(reply, send);
    return;
  }
  log::Printf(log::Level::Info, texts.decoded, textOf(record));
  update(record, [reply = std::move(reply), &texts,
                  send = std::move(send)](const AgentPort::UpdateResult& outcome) mutable {
    if (!outcome.ok() && outcome.error().noAgent) {
      reply.Data = std::string(kNotConnected);
    } else if (!outcome.ok()) {
      log::Printf(log::Level::Error, texts.updateError, outcome.error().text);
      reply.Data = outcome.error().text;
    } else {
      log::Print(log::Level::Debug, texts.updated);
      reply.Success = true;
    }
    log::Printf(log::Level::Info, "sending response: %+v", reply);
    sendReply(reply, send);
  });
}

}  // namespace

std::shared_ptr<AgentPort> LinkPort(rpc::AgentLink& link, std::chrono::milliseconds deadline) {
  return std::make_shared<RealLinkPort>(link, deadline);
}

void ProcessMessage(const Message& request, AgentPort& agent, ReplyFn reply) {
  Message answer{request.Command, false, {}};
  if (request.Command == "connect") {
    if (const text::Status connected = agent.Connect(request.Data); !connected.ok()) {
      log::Printf(log::Level::Error, "connect refused: %s", connected.error());
      answer.Data = std::string(kBadAddress);
    } else {
      answer.Success = true;
    }
    sendReply(answer, reply);
  } else if (request.Command == "config") {
    updateRecord<launcher::OrvaneConfig>(
        request, std::move(answer), kConfigTexts,
        [](const launcher::OrvaneConfig& c) { return records::MaskedTextForm(c); },
        [&](const launcher::OrvaneConfig& c, AgentPort::UpdateDone done) {
          agent.UpdateConfig(c, std::move(done));
        },
        std::move(reply));
  } else if (request.Command == "vnode_config") {
    updateRecord<launcher::VNodeConfig>(
        request, std::move(answer), kVNodeTexts,
        [](const launcher::VNodeConfig& c) { return records::TextForm(c); },
        [&](const launcher::VNodeConfig& c, AgentPort::UpdateDone done) {
          agent.UpdateVNodeConfig(c, std::move(done));
        },
        std::move(reply));
  } else {
    answer.Data = "unknown command " + request.Command;
    sendReply(answer, reply);
  }
}

}  // namespace orvane::web
