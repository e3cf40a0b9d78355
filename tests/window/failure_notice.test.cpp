// The texts of the program's error boxes: Chinese, with the failure's own
// text (the log line's message, the command line's error and usage) kept
// whole, under the one title the tests look for.
#include "window/failure_notice.h"

#include <gtest/gtest.h>

#include <string>

#include "window/running_copy.h"

namespace orvane::window {
namespace {

TEST(FailureNotice, BoxesAreChineseAndCarryTheFailureWhole) {
  const std::string fatal =
      FatalNoticeText("listen tcp 127.0.0.1:20730: bind: Only one usage of each socket address is permitted");
  EXPECT_EQ(fatal,
            "Orvane控制面板无法继续运行，即将退出：\n\n"
            "listen tcp 127.0.0.1:20730: bind: Only one usage of each socket address is permitted");
  const std::string usage =
      "flag provided but not defined: -x\nUsage of orvane-gui:\n  -d\tenable debug mode\n";
  EXPECT_EQ(CommandLineNoticeText(usage), "命令行参数有误：\n\n" + usage);
  // Every window and box of the program is found by the one prefix.
  EXPECT_EQ(std::string(kErrorDialogTitle).rfind(std::string(kWindowTitlePrefix), 0), 0u);
  EXPECT_NE(kErrorDialogTitle, kWindowTitlePrefix);
}

}  // namespace
}  // namespace orvane::window
