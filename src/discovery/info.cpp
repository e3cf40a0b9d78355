/*
 * Turns a discovery record into JSON and back. Encoding writes the members by hand in a fixed
 * order; decoding is lenient and keeps what it can read. RecordFromDatagram builds on that for
 * input from the network: it decodes, puts the sender's address in place, then cuts the text
 * fields to their limits.
 */
#include "discovery/info.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "text/json_string.h"
#include "text/utf8.h"

namespace orvane::discovery {
namespace {

void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  // A member ends in a quote, so a brace at the end means this is the first one and needs no
  // comma. The text must not be empty here; AppendInfoJson writes the brace first.
  if (out.back() != '{') out += ',';
  text::AppendJsonString(out, key);
  out += ':';
  text::AppendJsonString(out, value);
}

}  // namespace

// Friendly name, address and MAC are left out when empty; the other members are written even as
// empty strings. The Serial field travels under the key "uuid".
void AppendInfoJson(std::string& out, const Info& info) {
  out += '{';
  AppendMember(out, "role", info.Role);
  if (!info.FriendlyName.empty()) AppendMember(out, "friendly_name", info.FriendlyName);
  AppendMember(out, "uuid", info.Serial);
  AppendMember(out, "version", info.Version);
  AppendMember(out, "build_date", info.BuildDate);
  AppendMember(out, "runtime", info.Runtime);
  if (!info.Address.empty()) AppendMember(out, "address", info.Address);
  AppendMember(out, "platform", info.Platform);
  AppendMember(out, "arch", info.Arch);
  if (!info.MAC.empty()) AppendMember(out, "mac", info.MAC);
  AppendMember(out, "started_on", FormatRfc3339(info.StartedOn));
  out += '}';
}

std::string InfoJson(const Info& info) {
  std::string out;
  out.reserve(192);
  AppendInfoJson(out, info);
  return out;
}

// False does not mean that nothing was read: a member of the wrong type is skipped and the rest
// are still stored. Only text that does not parse, or is not an object, leaves info untouched.
bool DecodeInfo(std::string_view payload, Info& info) {
  // Declared at this level because payload may point into it until the parse is done.
  std::string repaired;
  if (!text::IsValidUtf8(payload)) {
    repaired = text::ReplaceInvalidUtf8(payload);
    payload = repaired;
  }
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(boost::json::string_view(payload.data(), payload.size()), ec);
  if (ec || !doc.is_object()) return false;
  bool ok = true;
  for (const auto& member : doc.get_object()) {
    const boost::json::value& v = member.value();
    const std::string_view key(member.key().data(), member.key().size());
    std::string* field = nullptr;
    if (key == "role")
      field = &info.Role;
    else if (key == "friendly_name")
      field = &info.FriendlyName;
    else if (key == "uuid")
      field = &info.Serial;
    else if (key == "version")
      field = &info.Version;
    else if (key == "build_date")
      field = &info.BuildDate;
    else if (key == "runtime")
      field = &info.Runtime;
    else if (key == "address")
      field = &info.Address;
    else if (key == "platform")
      field = &info.Platform;
    else if (key == "arch")
      field = &info.Arch;
    else if (key == "mac")
      field = &info.MAC;
    // A null leaves the field as it was and is no error; unknown keys are ignored.
    if (field != nullptr) {
      if (v.is_string())
        field->assign(v.get_string().data(), v.get_string().size());
      else if (!v.is_null())
        ok = false;
    } else if (key == "started_on") {
      if (v.is_string()) {
        // Parsed into a temporary, so a bad time leaves StartedOn unchanged.
        ZonedTime t;
        if (ParseRfc3339(std::string_view(v.get_string().data(), v.get_string().size()), t))
          info.StartedOn = t;
        else
          ok = false;
      } else if (!v.is_null()) {
        ok = false;
      }
    }
  }
  return ok;
}

void TruncateUtf8(std::string& s, std::size_t max) {
  if (s.size() <= max) return;
  // Steps back while the first byte to be dropped is a continuation byte. With max 2, the bytes 61
  // C3 A9 have A9 at index 2, so the cut moves to 1 and only 61 stays, not half a character.
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // not inside a sequence
  // A copy swapped in: a string shortened in place, or assigned a short
  // text, keeps its old capacity.
  std::string(s.data(), cut).swap(s);
}

Info RecordFromDatagram(std::string_view senderAddress, std::string_view payload) {
  Info info;
  DecodeInfo(payload, info);  // the outcome is ignored: every datagram makes an entry
  // Set after decoding, so the address seen on the network replaces one claimed in the payload.
  info.Address = senderAddress;
  TruncateUtf8(info.Role, kMaxRoleBytes);
  // Each field is bounded, so a peer cannot make a table entry hold long texts.
  for (std::string* field : {&info.FriendlyName, &info.Serial, &info.Version, &info.BuildDate, &info.Runtime,
                             &info.Platform, &info.Arch, &info.MAC}) {
    TruncateUtf8(*field, kMaxFieldBytes);
  }
  return info;
}

}  // namespace orvane::discovery
