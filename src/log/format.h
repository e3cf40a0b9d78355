// Printf-style message building for log lines: %s and %v put in a value's
// text, %+v a record as {Field:value ...}, %% a percent sign.
//
// A value's text comes from, in this order: a string-like value itself; a
// member `std::string PlusV() const` (used for %+v) or `std::string Text()
// const`; a free function `LogText(const T&)` found by lookup; arithmetic
// values and bools by their usual text.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvane::log {

namespace detail {

template <typename T>
concept HasPlusV = requires(const T& v) {
  { v.PlusV() } -> std::convertible_to<std::string>;
};
template <typename T>
concept HasText = requires(const T& v) {
  { v.Text() } -> std::convertible_to<std::string>;
};
template <typename T>
concept HasLogText = requires(const T& v) {
  { LogText(v) } -> std::convertible_to<std::string>;
};

template <typename T>
std::string ValueText(const T& value, bool plus) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else if constexpr (HasPlusV<T>) {
    if (plus) return value.PlusV();
    if constexpr (HasText<T>) return value.Text();
    return value.PlusV();
  } else if constexpr (HasText<T>) {
    return value.Text();
  } else {
    static_assert(HasLogText<T>, "no log text for this type");
    return LogText(value);
  }
}

// Finds the next verb at or after pos; appends the literal text before it.
// Returns npos when none is left. Sets plus for %+v.
std::size_t NextVerb(std::string_view fmt, std::size_t pos, std::string& out, bool& plus);

inline void Expand(std::string& out, std::string_view fmt, std::size_t pos) {
  bool plus = false;
  for (std::size_t next; (next = NextVerb(fmt, pos, out, plus)) != std::string_view::npos; pos = next) {
    out += "%!v(MISSING)";  // a verb without an argument, as the Go-style printers mark it
  }
}

template <typename First, typename... Rest>
void Expand(std::string& out, std::string_view fmt, std::size_t pos, const First& first,
            const Rest&... rest) {
  bool plus = false;
  std::size_t next = NextVerb(fmt, pos, out, plus);
  if (next == std::string_view::npos) return;  // surplus arguments are dropped
  out += ValueText(first, plus);
  Expand(out, fmt, next, rest...);
}

}  // namespace detail

template <typename... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  detail::Expand(out, fmt, 0, args...);
  return out;
}

}  // namespace orvane::log
