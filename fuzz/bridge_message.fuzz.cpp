// One inbound WebSocket message through the whole command path: the read
// loop's normalisation, envelope decoding, and ProcessMessage with no agent
// handle (a "connect" is refused without touching the network). Every reply
// must be an envelope that decodes again.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "log/logger.h"
#include "web/commands.h"
#include "web/message.h"

namespace {

using namespace orvane;

class NoAgent final : public web::AgentPort {
 public:
  text::Status Connect(std::string_view) override { return text::Fail("no agent while fuzzing"); }
  void UpdateConfig(const launcher::OrvaneConfig&, UpdateDone done) override {
    done(text::Fail(UpdateFailure{true, {}}));
  }
  void UpdateVNodeConfig(const launcher::VNodeConfig&, UpdateDone done) override {
    done(text::Fail(UpdateFailure{true, {}}));
  }
};

void checkReply(const web::Envelope& reply, const web::Message& request) {
  if (!reply) std::abort();  // a reply that could not be encoded
  auto back = web::DecodeMessage(*reply);
  if (!back.ok()) std::abort();  // a reply that is not a valid envelope
  const web::Message* message = &*back;
  if (message->Success) std::abort();  // nothing succeeds without an agent
  (void)request;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Command log lines would swamp the run's output.
  log::Default().SetOutput(::open("/dev/null", O_WRONLY));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NoAgent agent;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string text = web::NormaliseInbound(raw);
  auto decoded = web::DecodeMessage(text);
  if (!decoded.ok()) return 0;
  const web::Message* request = &*decoded;
  // Encoding is the inverse of decoding for valid text.
  auto encoded = web::EncodeMessage(*request);
  if (!encoded.ok()) std::abort();
  if (!web::DecodeMessage(*encoded).ok()) std::abort();
  int replies = 0;
  web::ProcessMessage(*request, agent, [&](web::Envelope reply) {
    ++replies;
    checkReply(reply, *request);
  });
  if (replies != 1) std::abort();  // every command gets exactly one reply
  return 0;
}
