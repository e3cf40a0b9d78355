/*
 * Runs ParseCommandLine over tables of argument lists: those that parse must leave exit empty and
 * set the two flags, while help and bad input must fill exit with a status and the exact text.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

TEST(CommandLine, BooleanFlagForms) {
  struct Case {
    std::vector<std::string> args;
    bool debug, local;
  };
  // The last value of a repeated flag wins, so {"-d", "-d=0"} ends false; {"stray", "-x"} passes
  // because parsing ends before it reaches the undefined -x.
  const std::vector<Case> cases = {
      {{}, false, false},
      {{"-d"}, true, false},
      {{"--d"}, true, false},
      {{"-d=true"}, true, false},
      {{"-d=false"}, false, false},
      {{"-d", "-d=0"}, false, false},
      {{"-l"}, false, true},
      {{"-d", "--l=T"}, true, true},
      // Parsing stops at the first argument that is not a flag, and after "--".
      {{"-d", "extra", "-l"}, true, false},
      {{"-l", "--", "-d"}, false, true},
      {{"stray", "-x"}, false, false},
  };
  for (const auto& c : cases) {
    ParseOutcome out = ParseCommandLine("orvane-gui", c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_FALSE(out.exit) << shown;
    EXPECT_EQ(out.flags.debug, c.debug) << shown;
    EXPECT_EQ(out.flags.local, c.local) << shown;
  }
}

TEST(CommandLine, HelpAndErrors) {
  const std::string usage =
      "Usage of orvane-gui:\n"
      "  -d\tenable debug mode\n"
      "  -l\tload from local resource\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Help gives status 0 and the bare usage, errors give 2 and a reason before it. --verbose is
  // reported with one dash, but ---d is echoed as typed.
  const std::vector<Case> cases = {
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"-d", "-h"}, 0, usage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-d", "--verbose"}, 2, "flag provided but not defined: -verbose\n" + usage},
      {{"-d=maybe"}, 2, "invalid boolean value \"maybe\" for -d: parse error\n" + usage},
      {{"---d"}, 2, "bad flag syntax: ---d\n" + usage},
      {{"-=x"}, 2, "bad flag syntax: -=x\n" + usage},
  };
  for (const auto& c : cases) {
    ParseOutcome out = ParseCommandLine("orvane-gui", c.args);
    // ASSERT, because the next lines dereference exit. args.back() needs a non-empty list in every
    // case.
    ASSERT_TRUE(out.exit) << c.args.back();
    EXPECT_EQ(out.exit->status, c.status) << c.args.back();
    EXPECT_EQ(out.exit->message, c.message) << c.args.back();
  }
}

}  // namespace
}  // namespace orvane::app
