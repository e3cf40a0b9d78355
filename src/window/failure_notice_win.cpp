#include <windows.h>

#include "text/wide_win.h"
#include "window/failure_notice.h"

namespace orvane::window {

namespace {

// Hides a visible top-level window of this process (asynchronously: the
// window's thread may be busy or blocked).
BOOL CALLBACK hideOwn(HWND window, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == GetCurrentProcessId() && IsWindowVisible(window)) ShowWindowAsync(window, SW_HIDE);
  return TRUE;
}

}  // namespace

void ShowFailureNotice(std::string_view text) {
  // The program ends after this box: its other windows (the main window, a
  // dialog of another thread) go first, so that the box is what the user
  // sees and answers, wherever the failure came from.
  EnumWindows(hideOwn, 0);
  std::wstring body = text::Widen(text);
  std::wstring title = text::Widen(kErrorDialogTitle);
  MessageBoxW(nullptr, body.c_str(), title.c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST | MB_TASKMODAL);
}

}  // namespace orvane::window
