#include <windows.h>

#include "text/wide_win.h"
#include "window/failure_notice.h"

namespace orvane::window {

void ShowFailureNotice(std::string_view text) {
  std::wstring body = text::Widen(text);
  std::wstring title = text::Widen(kErrorDialogTitle);
  // Task-modal: the calling thread's windows wait for the answer.
  MessageBoxW(nullptr, body.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

}  // namespace orvane::window
