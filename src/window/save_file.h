// Saving a file the page offers (the log page's "保存日志", the diagnostics
// bundle): the window host takes the page's download over, asks the user
// where to put it and tells the page how it went. Each platform host
// implements AskSavePath with its native dialog: a GTK file chooser
// (save_file_gtk.cpp), GetSaveFileNameW (window_host_save_win.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::window {

// Set on the page before its scripts run: the page then waits for the
// host's report instead of leaving the file to the browser.
inline constexpr std::string_view kSaveHostScript =
    "Object.defineProperty(window, 'orvaneHost', { value: Object.freeze({ saves: true }) });";

// The page's event: detail { name, state: saved | cancelled | failed, path, error }.
inline constexpr std::string_view kSaveReportScript =
    "window.dispatchEvent(new CustomEvent('orvane-save', "
    "{ detail: { name: name, state: state, path: path, error: error } }));";

// Only files the page itself made (blob: URLs of its own origin) are saved.
inline bool IsPageDownload(std::string_view uri, std::string_view pageOrigin) {
  constexpr std::string_view kBlob = "blob:";
  if (uri.substr(0, kBlob.size()) != kBlob) return false;
  uri.remove_prefix(kBlob.size());
  return uri.substr(0, pageOrigin.size()) == pageOrigin && uri.size() > pageOrigin.size() &&
         uri[pageOrigin.size()] == '/';
}

// The save dialog's title for the file the page offers, told by its
// suggested name: the diagnostics bundle (orvane-diagnostics-….zip) says
// what is being exported; anything else the page saves is a log.
inline std::string_view SaveDialogTitle(std::string_view suggestedName) {
  constexpr std::string_view kBundlePrefix = "orvane-diagnostics-";
  constexpr std::string_view kBundleSuffix = ".zip";
  bool bundle = suggestedName.size() > kBundlePrefix.size() + kBundleSuffix.size() &&
                suggestedName.starts_with(kBundlePrefix) && suggestedName.ends_with(kBundleSuffix);
  return bundle ? "导出诊断信息" : "保存日志";
}

// Shows the platform's save dialog over `parent` (the native window),
// titled by SaveDialogTitle and starting with `suggestedName`; the chosen
// path, or nothing when the user cancelled.
std::optional<std::string> AskSavePath(void* parent, const std::string& suggestedName);

// The GTK host's wiring of its web context and view (native handles) for
// saving: the page learns that the host saves, and its downloads take the
// path above. The Windows host has its own, over the runtime's download
// event (window_host_save_win.h).
void InstallSaveHandling(void* webContext, void* webView);

}  // namespace orvane::window
