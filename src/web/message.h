// The bridge envelope: one JSON object per WebSocket text message, in both
// directions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/result.h"

namespace orvane::web {

struct Message {
  std::string Command;
  bool Success = false;
  std::string Data;

  // "{Command:config Success:true Data:}" for the "%+v" log verb.
  std::string PlusV() const;
  bool operator==(const Message&) const = default;
};

// {"command":...,"success":...,"data":...}, members always in this order.
// Bytes that are not valid UTF-8 become U+FFFD so that the text is always a
// valid WebSocket text message. Fails only when memory runs out.
text::Result<std::string> EncodeMessage(const Message& message);

// An encoded envelope, shared read-only by every queue it is offered to.
using Envelope = std::shared_ptr<const std::string>;

// EncodeMessage into an envelope to hand to the hub.
text::Result<Envelope> EncodeEnvelope(const Message& message);

// Appends s as a JSON string literal (quotes included), with the same
// replacement of invalid UTF-8.
void AppendJsonString(std::string& out, std::string_view s);

// Decodes one envelope: member names match without regard to case, a missing
// member leaves its field empty, other members are ignored, a member of the
// wrong type fails the whole decoding. Fails with an error text.
text::Result<Message> DecodeMessage(std::string_view text);

// What the read loop does before decoding: every line feed becomes a space,
// then white space (ASCII and the other Unicode white-space characters) is
// trimmed from both ends.
std::string NormaliseInbound(std::string_view raw);

}  // namespace orvane::web
