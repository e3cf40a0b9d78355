/*
 * Builds one flat JSON object by hand: three fixed members, then each record that is present,
 * encoded on its own and spliced in after a comma. A record that cannot be encoded discards the
 * whole text, so no partial object gets out.
 */
#include "defs/orvane_stats.h"

#include "rpc/json_text.h"
#include "rpc/record_json.h"

namespace orvane::defs {
namespace {

// Appends the members of the record's object (without its braces).
bool AppendSection(std::string& out, const google::protobuf::Message* section) {
  if (!section) return true;
  std::string object;
  if (!rpc::AppendRecordJson(object, *section)) return false;
  out += ',';
  // Leaves out the first and last byte, the braces: {"a":1} is appended as "a":1.
  out.append(object, 1, object.size() - 2);
  return true;
}

}  // namespace

std::optional<std::string> OrvaneStats::ToJson() const {
  std::string out = "{\"connected\":";
  out += Connected ? "true" : "false";
  out += ",\"app_version\":";
  rpc::AppendJsonString(out, AppVersion);
  out += ",\"app_built_at\":";
  rpc::AppendJsonString(out, AppBuiltAt);
  if (!AppendSection(out, System.get()) || !AppendSection(out, Info.get()) ||
      !AppendSection(out, Status.get()) || !AppendSection(out, Config.get())) {
    return std::nullopt;
  }
  out += '}';
  return out;
}

}  // namespace orvane::defs
