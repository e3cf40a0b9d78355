// Saving the page's downloads on Windows (the log page's "保存日志"), as the
// GTK host does: the runtime's DownloadStarting event (ICoreWebView2_4) is
// taken over, the native save dialog asks where, and the page gets an
// "orvane-save" report (save_file.h).
#pragma once

#include <windows.h>
// after windows.h
#include <WebView2.h>

#include <functional>

namespace orvane::window {

// Runs a function on the window's thread after the current event returned.
using PostToWindow = std::function<void(std::function<void()>)>;

// Wires `view` for saving; false when the runtime has no download event (its
// own download handling then stays, and the page is not told that the host
// saves). `window` owns the save dialog.
bool InstallSaveHandling(ICoreWebView2* view, HWND window, PostToWindow post);

}  // namespace orvane::window
