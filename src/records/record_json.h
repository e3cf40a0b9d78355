// The bridge's JSON form of the Launcher records (not the proto3 JSON
// mapping): snake_case keys in field-number order, every field written,
// null for an empty repeated field, and a strict reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "launcher/launcher.pb.h"
#include "text/result.h"

namespace orvane::records {

// What replaces the two secrets of the configuration in log text.
inline constexpr std::string_view kSecretMask = "******";

// Appends the record's JSON object to out. False (out unspecified) when a
// double is not finite.
bool AppendRecordJson(std::string& out, const google::protobuf::Message& record);

// The record's JSON object, or empty when a double is not finite.
std::optional<std::string> WriteRecordJson(const google::protobuf::Message& record);

// Reads a JSON object into a fresh record (cleared first). Returns an error
// text naming the offending field or position; the record must not be used
// then. Member names match without regard to case; unknown keys are ignored.
text::Status ReadRecordJson(std::string_view json, google::protobuf::Message& record);

// The one-line Protocol Buffers text form, UTF-8 kept.
std::string TextForm(const google::protobuf::Message& record);

// As TextForm, with vnc_password and mq_token replaced by a fixed mask, and
// so is any user-info part of mq_url (MaskUrlUserInfo).
std::string MaskedTextForm(const launcher::OrvaneConfig& config);

// The URL with the user-info of its authority ("user:password@" in
// "scheme://user:password@host:port/path") replaced by the mask:
// "scheme://******@host:port/path". Without a "scheme://" the authority is
// taken from the start. A URL without user-info is returned unchanged.
std::string MaskUrlUserInfo(std::string_view url);

}  // namespace orvane::records
