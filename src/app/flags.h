// The command line: two boolean switches in the usual single-dash syntax.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

struct Flags {
  bool debug = false;  // -d: "enable debug mode"
  bool local = false;  // -l: "load from local resource"
};

// The command line ends the program before it starts: help was asked for
// (status 0) or the line is bad (status 2). Neither is a failure of the
// program, so this is no error: it is what the entry does instead of running.
struct Exit {
  int status = 0;
  std::string message;  // what goes to standard error (usage, the error line)
};

struct ParseOutcome {
  Flags flags;
  std::optional<Exit> exit;  // empty: go on and run with the flags
};

// Parses the arguments after the program's name. Parsing stops at the first
// argument that is not a flag, or after "--"; what follows is ignored.
ParseOutcome ParseCommandLine(std::string_view program, const std::vector<std::string>& args);

std::string Usage(std::string_view program);

}  // namespace orvane::app
