/*
 * Turns Message values into JSON text and back, and tidies inbound text. Encoding writes the
 * object by hand, which fixes the member order; decoding parses into a Boost.JSON tree and copies
 * the known members out one at a time. Failures travel as text::Fail results carrying the reason.
 * DecodeMessage does not call NormaliseInbound: that is the caller's step beforehand.
 */
#include "web/message.h"

#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include <cstdio>
#include <exception>

#include "text/ascii.h"
#include "text/json_string.h"

namespace orvane::web {

namespace json = boost::json;

// Plain concatenation without quoting or escaping, so the text cannot be parsed back reliably.
std::string Message::PlusV() const {
  std::string out = "{Command:";
  out += Command;
  out += " Success:";
  out += Success ? "true" : "false";
  out += " Data:";
  out += Data;
  out += '}';
  return out;
}

void AppendJsonString(std::string& out, std::string_view s) {
  text::AppendJsonString(out, s);
}

text::Result<std::string> EncodeMessage(const Message& message) {
  try {
    std::string out;
    // The fixed text with "false" and the four quotes takes 40 bytes; 48 leaves 8 for escapes
    // before the string has to grow.
    out.reserve(message.Command.size() + message.Data.size() + 48);
    out += "{\"command\":";
    AppendJsonString(out, message.Command);
    out += message.Success ? ",\"success\":true,\"data\":" : ",\"success\":false,\"data\":";
    AppendJsonString(out, message.Data);
    out += '}';
    return out;
  } catch (const std::exception& e) {
    return text::Fail(e.what());
  }
}

text::Result<Envelope> EncodeEnvelope(const Message& message) {
  text::Result<std::string> encoded = EncodeMessage(message);
  if (!encoded.ok()) return text::Fail(encoded.error());
  return std::make_shared<const std::string>(std::move(encoded).value());
}

namespace {

std::string_view KindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  return "value";
}

std::string WrongType(std::string_view member, std::string_view want, const json::value& got) {
  std::string out = "cannot decode ";
  out += KindName(got);
  out += " into member \"";
  out += member;
  out += "\" of type ";
  out += want;
  return out;
}

// Takes the member into out, or ignores it; fails when its type is wrong.
text::Status TakeMember(std::string_view key, const json::value& v, Message& out) {
  // null leaves a field as it is, like a missing member.
  if (v.is_null()) return {};
  if (text::EqualsIgnoringCase(key, "command")) {
    if (!v.is_string()) return text::Fail(WrongType("command", "string", v));
    out.Command.assign(v.get_string().data(), v.get_string().size());
  } else if (text::EqualsIgnoringCase(key, "success")) {
    if (!v.is_bool()) return text::Fail(WrongType("success", "boolean", v));
    out.Success = v.get_bool();
  } else if (text::EqualsIgnoringCase(key, "data")) {
    if (!v.is_string()) return text::Fail(WrongType("data", "string", v));
    out.Data.assign(v.get_string().data(), v.get_string().size());
  }
  // An unknown member also ends here, whatever its type, and counts as success.
  return {};
}

}  // namespace

text::Result<Message> DecodeMessage(std::string_view text) {
  json::parser parser;
  json::error_code ec;
  // write() takes the text as one whole document, so a truncated one or extra characters after the
  // end also set ec.
  std::size_t used = parser.write(text.data(), text.size(), ec);
  if (ec) {
    // The prefix, up to 20 digits of a 64-bit offset, the colon and space, and the terminator need
    // 46 bytes.
    char where[64];
    std::snprintf(where, sizeof where, "invalid JSON at offset %zu: ", used);
    return orvane::text::Fail(std::string(where) + ec.message());
  }
  json::value root = parser.release();
  Message message;
  // A bare null decodes to the default Message, in line with TakeMember passing over null members.
  if (root.is_null()) return message;
  if (!root.is_object()) {
    return orvane::text::Fail(std::string("cannot decode ") + std::string(KindName(root)) +
                              " into an envelope object");
  }
  // Members are applied in order, so a later match overwrites: {"command":"a","Command":"b"} gives
  // b, while a later null would leave a in place.
  for (const auto& member : root.get_object()) {
    if (orvane::text::Status taken = TakeMember(member.key(), member.value(), message); !taken)
      return orvane::text::Fail(taken.error());
  }
  return message;
}

namespace {

// Length of the white-space character at the start (or end) of s, or 0.
std::size_t LeadingSpace(std::string_view s) {
  // Each entry is two or three bytes long; TrailingSpace relies on that limit.
  static constexpr std::string_view kWide[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                                               "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                               "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                               "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                               "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  char c = s.front();
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
  for (std::string_view w : kWide) {
    if (s.substr(0, w.size()) == w) return w.size();
  }
  return 0;
}

std::size_t TrailingSpace(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    // The match must fill the whole tail: for "a" followed by the bytes C2 A0, n = 1 fails on the
    // lone A0 and n = 2 returns 2.
    if (LeadingSpace(tail) == n) return n;
  }
  return 0;
}

}  // namespace

// Trims on a view and copies once at the end: "\n a\nb \n" becomes "a b", and input of nothing but
// white space becomes empty.
std::string NormaliseInbound(std::string_view raw) {
  std::string_view s = raw;
  // Line feeds become spaces, so they trim like spaces; inner ones are kept as
  // spaces below.
  auto isLeading = [](std::string_view v) {
    if (!v.empty() && v.front() == '\n') return std::size_t{1};
    return LeadingSpace(v);
  };
  for (std::size_t n; (n = isLeading(s)) != 0;) s.remove_prefix(n);
  for (std::size_t n; !s.empty() && (n = (s.back() == '\n' ? 1 : TrailingSpace(s))) != 0;) s.remove_suffix(n);
  std::string out(s);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

}  // namespace orvane::web
