// What the WebView2 window host decides, apart from the COM calls that carry
// it out: window geometry, web-view settings, which keys the browser may
// keep, how a resource request is answered from the file tree, and the
// missing-runtime dialog. The host (window_host_win.cpp) drives a
// WebViewPort; tests drive the same logic with a fake port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window/file_tree.h"

namespace orvane::window::webview {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window's outer rectangle: the client size given in 96-dpi units,
// scaled for the monitor's dpi, grown by the frame (frameExtra, already in
// device pixels), centred on the work area and kept inside it when it fits.
Rect CentredWindow(int width, int height, unsigned dpi, Rect frameExtra, Rect workArea);

struct Settings {
  bool defaultContextMenus = false;
  bool devTools = false;
  bool statusBar = false;
  bool zoomControl = true;
  bool builtInErrorPage = true;
  bool browserAcceleratorKeys = false;  // when false, the host suppresses them
  bool openDevToolsAtStart = false;
};

// Release: context menu, developer tools, browser keys and status bar off,
// -d ignored. Development: developer tools on, and opened at start with -d.
Settings SettingsFor(bool developmentBuild, bool openInspector);

// A key as the AcceleratorKeyPressed event reports it.
struct Key {
  std::uint32_t virtualKey = 0;
  bool ctrl = false, alt = false, shift = false;
};

// Whether the host marks the key handled so the browser does nothing with
// it: every browser accelerator (reload, find, print, zoom, history, new
// window, developer tools, ...), but not the editing keys a form needs
// (copy, cut, paste, select all, undo, redo).
bool SuppressBrowserKey(const Key& key);

// The answer to one resource request of the web view.
struct Response {
  int status = 200;
  std::string reason = "OK";
  std::string headers;  // "Name: value\r\n" lines
  FileContent content;
  std::string errorBody;  // for a status other than 200
  std::string_view Body() const { return status == 200 ? content.Bytes() : std::string_view(errorBody); }
};

// Serves a URL under kPageOrigin from the tree; nullopt for any other URL
// (the host then leaves the request alone).
std::optional<Response> Serve(const FileTree& files, std::string_view url);

// The resource filter the host registers: every URL under kPageOrigin.
std::string ResourceFilter();

// The seam between the host's logic and the web view's COM objects.
class WebViewPort {
 public:
  virtual ~WebViewPort() = default;
  virtual void ApplySettings(const Settings& settings) = 0;
  virtual void AddResourceFilter(const std::string& pattern) = 0;
  virtual void Navigate(const std::string& url) = 0;
  virtual void OpenDevTools() = 0;
};

// Everything the host does once the web view exists, in order.
void ConfigureWebView(WebViewPort& port, bool developmentBuild, bool openInspector);

// The dialog shown when no WebView2 runtime is installed, and the page it
// offers to open. The program downloads and runs nothing itself: the user
// gets the official download page in the browser.
inline constexpr std::string_view kMissingRuntimeTitle = "Orvane控制面板";
inline constexpr std::string_view kMissingRuntimeText =
    "未检测到 Microsoft Edge WebView2 运行时，程序界面需要它才能显示。\n\n"
    "是否现在打开官方下载页面，下载并安装 WebView2 运行时？\n"
    "安装完成后请重新启动本程序。";
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr std::string_view kRuntimeMissingError = "the WebView2 runtime is not installed";

// The registry place of the installed runtime (stable channel).
inline constexpr std::string_view kRuntimeClientStateKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The runtime's DLL below the folder that the registry names
// ("...\\EdgeWebView\\Application\\<version>"), for a 32- or 64-bit process.
// Empty when the folder's last component is not a version number.
std::string RuntimeDllPath(std::string_view folder, bool is64Bit);

}  // namespace orvane::window::webview
