/*
 * Finds a window of another running copy and asks Windows to bring it forward. RaiseRunningCopy
 * looks the main window up by class; only when there is none does it walk the top-level windows
 * with findTitled, which compares title prefixes. The match comes back through a Search on the
 * caller's stack.
 */
#include <windows.h>

#include <string>

#include "text/wide_win.h"
#include "window/running_copy.h"

namespace orvane::window {

namespace {

struct Search {
  std::wstring prefix;
  HWND found = nullptr;
};

BOOL CALLBACK findTitled(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);  // NOLINT(performance-no-int-to-ptr): EnumWindows' LPARAM
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (!IsWindowVisible(window) || pid == GetCurrentProcessId()) return TRUE;
  wchar_t title[128];
  int n = GetWindowTextW(window, title, static_cast<int>(sizeof title / sizeof title[0]));
  // substr stops at the title's end, so a title shorter than the prefix compares unequal.
  if (n > 0 && std::wstring_view(title, static_cast<std::size_t>(n)).substr(0, search->prefix.size()) ==
                   search->prefix) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool RaiseRunningCopy() {
  std::wstring cls(kMainWindowClass);
  HWND window = FindWindowW(cls.c_str(), nullptr);
  if (window == nullptr) {
    // No main window yet (the copy may be asking about the runtime).
    Search search{text::Widen(kWindowTitlePrefix)};
    EnumWindows(findTitled, reinterpret_cast<LPARAM>(&search));
    window = search.found;
  }
  if (window == nullptr) return false;
  // Posted rather than sent, so a copy that hangs cannot block this one.
  if (IsIconic(window)) ShowWindowAsync(window, SW_RESTORE);
  // A dialog the window has open comes first.
  HWND front = GetLastActivePopup(window);
  SetForegroundWindow(front != nullptr ? front : window);
  return true;
}

}  // namespace orvane::window
