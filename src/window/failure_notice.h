// What the user sees of a failure that ends the program. A GUI program on
// Windows has no console, so its log line reaches nobody: a message box
// shows the same failure (the log line is written as well). On Linux the
// program is started from a terminal or a desktop file, and the log line is
// the notice (the posix form shows nothing).
#pragma once

#include <string>
#include <string_view>

namespace orvane::window {

// The title of every error box of the program; tests find the boxes by it.
inline constexpr std::string_view kErrorDialogTitle = "Orvane控制面板 - 错误";

// After a fatal log line (its message, the system's text included).
inline std::string FatalNoticeText(std::string_view message) {
  return "Orvane控制面板无法继续运行，即将退出：\n\n" + std::string(message);
}

// After a bad command line (the error line and the usage text).
inline std::string CommandLineNoticeText(std::string_view message) {
  return "命令行参数有误：\n\n" + std::string(message);
}

// Shows `text` (UTF-8) in an error box and returns when the user closed it;
// the program ends after it, so its other windows are hidden first.
void ShowFailureNotice(std::string_view text);

}  // namespace orvane::window
