/*
 * Turns an argument list into boolean switches, or into an exit status with its text, and leaves
 * printing and exiting to the caller. One table drives both the lookup and the usage text, so a
 * switch added there appears in both. Arguments are read left to right, and the first error or
 * help request ends the parse.
 */
#include "app/flags.h"

#include <array>

namespace orvane::app {

namespace {

struct FlagSpec {
  std::string_view name;
  std::string_view help;
  bool Flags::*field;
};

constexpr std::array<FlagSpec, 2> kFlags{{
    {"d", "enable debug mode", &Flags::debug},
    {"l", "load from local resource", &Flags::local},
}};

// The boolean texts that the usual flag parsers accept.
bool parseBool(std::string_view text, bool& value) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return value = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return value = false, true;
  }
  // Matching is exact, so "tRUE" or an empty text ends here with value untouched.
  return false;
}

ParseOutcome fail(std::string_view program, const std::string& line) {
  ParseOutcome out;
  out.exit = Exit{2, line + "\n" + Usage(program)};
  return out;
}

}  // namespace

std::string Usage(std::string_view program) {
  std::string text = "Usage of " + std::string(program) + ":\n";
  for (const auto& f : kFlags) {
    text += "  -" + std::string(f.name) + "\t" + std::string(f.help) + "\n";
  }
  return text;
}

ParseOutcome ParseCommandLine(std::string_view program, const std::vector<std::string>& args) {
  ParseOutcome out;
  for (const std::string& arg : args) {
    // A lone "-" is too short to be a flag and also stops the parse.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag: the rest is ignored
    std::string_view name = std::string_view(arg).substr(1);
    if (name.starts_with('-')) {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the flags
    }
    // "---d" and "-=1" are refused here, while "--d" has lost both dashes and reads as "-d".
    if (name.empty() || name.starts_with('-') || name.starts_with('=')) {
      return fail(program, "bad flag syntax: " + arg);
    }
    std::string_view value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      out.exit = Exit{0, Usage(program)};
      return out;
    }
    const FlagSpec* known = nullptr;
    for (const auto& f : kFlags) {
      if (f.name == name) known = &f;
    }
    if (known == nullptr) {
      return fail(program, "flag provided but not defined: -" + std::string(name));
    }
    // A bare flag means true and never takes the next argument: "-d false" turns debug on, then
    // stops at "false".
    bool on = true;
    if (hasValue && !parseBool(value, on)) {
      return fail(program, "invalid boolean value \"" + std::string(value) + "\" for -" + std::string(name) +
                               ": parse error");
    }
    // The last setting wins: "-d -d=0" leaves debug off.
    out.flags.*(known->field) = on;
  }
  return out;
}

}  // namespace orvane::app
