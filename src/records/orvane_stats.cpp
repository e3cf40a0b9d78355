/*
 * Builds the snapshot's JSON by writing the panel's own values first, then splicing in the members
 * of each section that is present; one failing section voids the whole result.
 */
#include "records/orvane_stats.h"

#include "text/json_string.h"
#include "records/record_json.h"

namespace orvane::records {
namespace {

// Appends the members of the record's object (without its braces).
bool AppendSection(std::string& out, const google::protobuf::Message* section) {
  if (!section) return true;
  std::string object;
  if (!records::AppendRecordJson(object, *section)) return false;
  out += ',';
  // Copies the text between the braces: {"a":1} has 7 characters, so 5 are taken from index 1,
  // giving "a":1.
  out.append(object, 1, object.size() - 2);
  return true;
}

}  // namespace

std::optional<std::string> OrvaneStats::ToJson() const {
  std::string out = "{\"connected\":";
  out += Connected ? "true" : "false";
  out += ",\"app_version\":";
  text::AppendJsonString(out, AppVersion);
  out += ",\"app_built_at\":";
  text::AppendJsonString(out, AppBuiltAt);
  if (!AppendSection(out, System.get()) || !AppendSection(out, Info.get()) ||
      !AppendSection(out, Status.get()) || !AppendSection(out, Config.get())) {
    return std::nullopt;
  }
  out += '}';
  return out;
}

}  // namespace orvane::records
