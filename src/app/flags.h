// The command line: two boolean switches in the usual single-dash syntax.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

struct Flags {
  bool debug = false;  // -d: "enable debug mode"
  bool local = false;  // -l: "load from local resource"
};

struct ParseOutcome {
  Flags flags;
  // -1: go on; 0: help was asked for; 2: bad command line.
  int exitStatus = -1;
  // What goes to standard error (usage, the error line) when exitStatus >= 0.
  std::string message;
};

// Parses the arguments after the program's name. Parsing stops at the first
// argument that is not a flag, or after "--"; what follows is ignored.
ParseOutcome ParseCommandLine(std::string_view program, const std::vector<std::string>& args);

std::string Usage(std::string_view program);

}  // namespace orvane::app
