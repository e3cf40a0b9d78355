// The window of the copy that already runs, for a second start: on Windows
// the second copy brings it to the front before it ends, so a user who
// started the program again sees the program.
#pragma once

#include <string_view>

namespace orvane::window {

// The main window's class (Windows) and the title every window of the
// program starts with (the main window, its dialogs and message boxes).
inline constexpr std::wstring_view kMainWindowClass = L"OrvaneControlPanel";
inline constexpr std::string_view kWindowTitlePrefix = "Orvane控制面板";

// Restores and activates the running copy's main window (or, while it has
// none yet, a dialog of it); false when none was found. Does nothing on
// platforms where the desktop does not let one program raise another.
bool RaiseRunningCopy();

}  // namespace orvane::window
