/*
 * Shows the runtime download offer and turns an HRESULT into readable text. HresultDetail and
 * HresultError both build on systemText, one for dialogs and the other for the log.
 */
#include "window/window_host_dialogs_win.h"

#include <shellapi.h>

#include <cstdio>

#include "text/wide_win.h"
#include "window/webview_logic.h"

namespace orvane::window {

namespace {

// The system's text for an HRESULT, or empty when it has none.
std::string systemText(HRESULT hr) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own allocation, hence the cast of
  // &buffer and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed. On failure n is 0 and the text stays empty.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) LocalFree(buffer);
  // System messages usually end in a line break, which would push the appended code onto a new
  // line.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return text::Narrow(text);
}

}  // namespace

void OfferRuntimeDownload(std::string_view text) {
  std::wstring body = text::Widen(text);
  std::wstring title = text::Widen(webview::kRuntimeDialogTitle);
  int answer = MessageBoxW(nullptr, body.c_str(), title.c_str(),
                           MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TASKMODAL);
  if (answer == IDYES) {
    ShellExecuteW(nullptr, L"open", text::Widen(webview::kRuntimeDownloadPage).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }
}

std::string HresultDetail(HRESULT hr) {
  return webview::ErrorDetail(static_cast<std::uint32_t>(hr), systemText(hr));
}

std::string HresultError(std::string_view what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = systemText(hr);
  return std::string(what) + ": " + (text.empty() ? std::string(code) : text + " (" + code + ")");
}

}  // namespace orvane::window
