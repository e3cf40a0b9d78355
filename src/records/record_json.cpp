/*
 * Turns protobuf records into JSON and back by walking their descriptors at run time, so a new
 * field of a handled type needs no change here. Writing recurses between AppendRecordJson and
 * AppendScalar; reading recurses between ReadObject and ReadScalar, which pass the field's path
 * along for error texts. A read fills a fresh message and swaps it in only on success. The text
 * forms use protobuf's own printer, and MaskedTextForm replaces the config's secrets on a copy
 * before printing.
 */
#include "records/record_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

#include "text/ascii.h"
#include "text/json_string.h"
#include "text/json_text.h"

namespace orvane::records {
namespace {

using text::AppendJsonDouble;
using text::AppendJsonInteger;
using text::AppendJsonString;

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Fields in field-number order (the schema declares them so, but the wire
// form must not depend on declaration order).
std::vector<const FieldDescriptor*> FieldsByNumber(const google::protobuf::Descriptor* d) {
  std::vector<const FieldDescriptor*> fields;
  fields.reserve(static_cast<std::size_t>(d->field_count()));
  for (int i = 0; i < d->field_count(); ++i) fields.push_back(d->field(i));
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
  return fields;
}

// An index of 0 or more picks an element of a repeated field; -1 means a singular field, which
// needs the other set of reflection getters. A nested message that is not set reads as its default
// instance, so it is written as an object of default values, not as null. False means the value
// has no JSON form here, and out may then end in a half-written record.
bool AppendScalar(std::string& out, const Message& m, const FieldDescriptor* f, int index) {
  const Reflection* r = m.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      AppendJsonString(out, rep ? r->GetRepeatedString(m, f, index) : r->GetString(m, f));
      return true;
    case FieldDescriptor::CPPTYPE_BOOL:
      out += (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false";
      return true;
    case FieldDescriptor::CPPTYPE_INT32:
      AppendJsonInteger(out, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
      return true;
    case FieldDescriptor::CPPTYPE_UINT32:
      AppendJsonInteger(out, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
      return true;
    case FieldDescriptor::CPPTYPE_INT64:
      AppendJsonInteger(out, rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
      return true;
    case FieldDescriptor::CPPTYPE_UINT64:
      AppendJsonInteger(out, rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
      return true;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return AppendJsonDouble(out, rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f));
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return AppendRecordJson(out, rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f));
    default: return false;  // not used by the Launcher schema
  }
}

// ---- reading ---------------------------------------------------------------

std::string Describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: return "a string";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::double_: return "a number with a fraction or exponent";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "an integer";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
    default: return "null";
  }
}

// The parser stores an integer as int64 when it fits and as uint64 only above that, so both kinds
// must be checked against T's range. For uint32, 4294967296 arrives as int64, passes the sign
// check and fails the upper bound. out is written only on success.
template <typename T>
text::Status ToInteger(const boost::json::value& v, T& out) {
  if (v.is_int64()) {
    const std::int64_t x = v.get_int64();
    if (std::is_unsigned_v<T> && x < 0)
      return text::Fail("expected an unsigned integer, got a negative number");
    // The signedness test must come first: for uint64 the maximum cast to int64 becomes -1, and
    // every non-negative value would look too large.
    if (std::is_signed_v<T> &&
        (x < std::int64_t(std::numeric_limits<T>::min()) || x > std::int64_t(std::numeric_limits<T>::max())))
      return text::Fail("integer out of range");
    // A negative x has been turned away above for unsigned types, so the cast to uint64 keeps its
    // value.
    if (std::is_unsigned_v<T> && std::uint64_t(x) > std::uint64_t(std::numeric_limits<T>::max()))
      return text::Fail("integer out of range");
    out = static_cast<T>(x);
    return {};
  }
  if (v.is_uint64()) {
    const std::uint64_t x = v.get_uint64();
    if (x > std::uint64_t(std::numeric_limits<T>::max())) return text::Fail("integer out of range");
    out = static_cast<T>(x);
    return {};
  }
  // An integer too large even for uint64 is parsed as a double, just like 1.5 or 1e3, so the
  // message names both causes.
  if (v.is_double()) return text::Fail("expected an integer, got " + Describe(v) + " (or one out of range)");
  return text::Fail("expected an integer, got " + Describe(v));
}

// Declared ahead because ReadScalar and ReadObject call each other for nested messages.
text::Status ReadObject(const boost::json::value& v, Message& m, const std::string& path);

// Reads one value (a scalar or one element of a repeated field) into m.
text::Status ReadScalar(const boost::json::value& v, Message& m, const FieldDescriptor* f,
                        const std::string& path) {
  const Reflection* r = m.GetReflection();
  // Repeated fields are appended to, singular ones set. ReadObject clears the field beforehand, so
  // the elements end up exactly in the array's order.
  const bool rep = f->is_repeated();
  auto fail = [&](const std::string& what) { return text::Fail("field \"" + path + "\": " + what); };
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      // A null element of a string array is kept as an empty string, so later elements keep their
      // positions. In an array of booleans or numbers null is an error.
      std::string s;
      if (v.is_string())
        s.assign(v.get_string().data(), v.get_string().size());
      else if (!(rep && v.is_null()))
        return fail("expected a string, got " + Describe(v));
      rep ? r->AddString(&m, f, std::move(s)) : r->SetString(&m, f, std::move(s));
      return {};
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      if (!v.is_bool()) return fail("expected true or false, got " + Describe(v));
      rep ? r->AddBool(&m, f, v.get_bool()) : r->SetBool(&m, f, v.get_bool());
      return {};
    }
// Reflection has differently named accessors for each integer type, so the macro pastes the name
// in; the type of x selects the range that ToInteger checks.
#define ORVANE_INT_CASE(CPP, T, NAME)                                  \
  case FieldDescriptor::CPP: {                                         \
    T x{};                                                             \
    if (auto read = ToInteger(v, x); !read) return fail(read.error()); \
    rep ? r->Add##NAME(&m, f, x) : r->Set##NAME(&m, f, x);             \
    return {};                                                         \
  }
      ORVANE_INT_CASE(CPPTYPE_INT32, std::int32_t, Int32)
      ORVANE_INT_CASE(CPPTYPE_UINT32, std::uint32_t, UInt32)
      ORVANE_INT_CASE(CPPTYPE_INT64, std::int64_t, Int64)
      ORVANE_INT_CASE(CPPTYPE_UINT64, std::uint64_t, UInt64)
#undef ORVANE_INT_CASE
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      if (!v.is_number()) return fail("expected a number, got " + Describe(v));
      // Integers are accepted as well, so 3 reads as 3.0; beyond 2^53 an integer may be rounded.
      const double x = v.to_number<double>();
      rep ? r->AddDouble(&m, f, x) : r->SetDouble(&m, f, x);
      return {};
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // The element is added before the null check, so [null, {}] yields two messages and
      // positions are preserved.
      Message* child = rep ? r->AddMessage(&m, f) : r->MutableMessage(&m, f);
      if (v.is_null()) return {};  // an element given as null stays empty
      return ReadObject(v, *child, path);
    }
    default: return fail("type not supported");
  }
}

// An empty path marks the top-level object and only changes the error text. Members are applied as
// they come, so after a failure m holds those read so far; ReadRecordJson therefore passes a
// scratch message.
text::Status ReadObject(const boost::json::value& v, Message& m, const std::string& path) {
  if (!v.is_object()) {
    if (path.empty()) return text::Fail("expected a JSON object, got " + Describe(v));
    return text::Fail("field \"" + path + "\": expected an object, got " + Describe(v));
  }
  const auto* d = m.GetDescriptor();
  const Reflection* r = m.GetReflection();
  for (const auto& member : v.get_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    const FieldDescriptor* f = nullptr;
    // Keys match field names without regard to case, so "UUID" and "uuid" reach the same field.
    for (int i = 0; i < d->field_count() && !f; ++i) {
      if (text::EqualsIgnoringCase(d->field(i)->name(), key)) f = d->field(i);
    }
    if (!f) continue;  // unknown keys are ignored
    // Paths grow with the nesting: element 1 of field b inside field a is reported as "a.b[1]".
    const std::string name = path.empty() ? f->name() : path + "." + f->name();
    const boost::json::value& value = member.value();
    r->ClearField(&m, f);  // a later key for the same field replaces an earlier one
    // Null leaves the field at its default. This also reads back the null that AppendRecordJson
    // writes for an empty repeated field.
    if (value.is_null()) continue;
    if (f->is_repeated()) {
      if (!value.is_array())
        return text::Fail("field \"" + name + "\": expected an array, got " + Describe(value));
      const auto& items = value.get_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (auto read = ReadScalar(items[i], m, f, name + "[" + std::to_string(i) + "]"); !read) return read;
      }
    } else if (auto read = ReadScalar(value, m, f, name); !read) {
      return read;
    }
  }
  return {};
}

}  // namespace

// Writes every field of the record, including those at their default, under its schema name. On
// false the text already appended stays in out, so the caller has to discard it.
bool AppendRecordJson(std::string& out, const Message& record) {
  const Reflection* r = record.GetReflection();
  out += '{';
  bool first = true;
  for (const FieldDescriptor* f : FieldsByNumber(record.GetDescriptor())) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, f->name());
    out += ':';
    if (f->is_repeated()) {
      const int n = r->FieldSize(record, f);
      if (n == 0) {
        out += "null";
        continue;
      }
      out += '[';
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        if (!AppendScalar(out, record, f, i)) return false;
      }
      out += ']';
    } else if (!AppendScalar(out, record, f, -1)) {
      return false;
    }
  }
  out += '}';
  return true;
}

std::optional<std::string> WriteRecordJson(const Message& record) {
  std::string out;
  if (!AppendRecordJson(out, record)) return std::nullopt;
  return out;
}

text::Status ReadRecordJson(std::string_view json, Message& record) {
  boost::json::parser parser;
  parser.reset();
  boost::system::error_code ec;
  // This call expects one complete document: empty input, or further text after the value, sets ec
  // too.
  const std::size_t used = parser.write(json.data(), json.size(), ec);
  if (ec) return text::Fail("malformed JSON at position " + std::to_string(used) + ": " + ec.message());
  const boost::json::value value = parser.release();

  // Reading into a new message of the same type leaves record untouched on failure. On success the
  // old content is replaced, not merged: fields the JSON omits go back to their defaults.
  std::unique_ptr<Message> fresh(record.New());
  if (text::Status read = ReadObject(value, *fresh, ""); !read) return read;
  record.GetReflection()->Swap(&record, fresh.get());
  return {};
}

std::string TextForm(const Message& record) {
  google::protobuf::TextFormat::Printer printer;
  // Single-line mode separates fields with spaces and can leave one at the end, which the loop
  // below trims.
  printer.SetSingleLineMode(true);
  // Keeps valid UTF-8 text readable instead of printing its bytes as octal escapes.
  printer.SetUseUtf8StringEscaping(true);
  std::string out;
  printer.PrintToString(record, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string MaskedTextForm(const launcher::OrvaneConfig& config) {
  launcher::OrvaneConfig masked = config;
  // An empty secret stays empty, so the text still shows whether one is set.
  if (!masked.vnc_password().empty()) masked.set_vnc_password(std::string(kSecretMask));
  if (!masked.mq_token().empty()) masked.set_mq_token(std::string(kSecretMask));
  masked.set_mq_url(MaskUrlUserInfo(masked.mq_url()));
  return TextForm(masked);
}

std::string MaskUrlUserInfo(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  // The last "@" of the authority ends the user-info (a password may hold one).
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += kSecretMask;
  // The offset is relative to start and points at the "@" itself, so the separator stays in the
  // output.
  out += url.substr(start + at);
  return out;
}

}  // namespace orvane::records
