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

// A key as the AcceleratorKeyPressed event reports it, with the modifiers
// held at the time.
struct Key {
  std::uint32_t virtualKey = 0;
  bool ctrl = false, alt = false, shift = false;
};

// Whether the host marks the key handled on a runtime that has no switch for
// the browser's own keys (ICoreWebView2Settings3). A handled key never
// reaches the page, so only an explicit list of browser commands is taken:
// reload, print, zoom, developer tools, history navigation, new window and
// the find bar's next/previous. Escape, movement, editing, Ctrl+F, Ctrl+S
// and every Ctrl+Alt (AltGr) combination always go to the page.
bool SuppressBrowserKey(const Key& key);

// Whether a URL is one of the page's own (kPageOrigin, then a path, query or
// nothing). Navigations to anything else are cancelled.
bool IsPageUrl(std::string_view url);

// The answer to a permission request of a frame at `uri`: foreign origins
// are denied; the page's own requests get the runtime's default answer.
enum class PermissionAnswer { Default, Deny };
PermissionAnswer AnswerPermission(std::string_view uri);

// What the host does after a process of the runtime failed.
enum class ProcessFailure { BrowserExited, RendererExited, Other };
enum class Recovery { None, Reload, Recreate, GiveUp };
// `recreated` is how many times the web view was created anew already; after
// kMaxRecreations the window gives up (the runtime keeps failing).
inline constexpr int kMaxRecreations = 3;
Recovery RecoveryFor(ProcessFailure failure, int recreated);

// Environment variables that would change how the runtime starts (extra
// browser arguments such as a remote-debugging port, another browser folder,
// data folder or channel); the release program removes them before it
// starts the runtime.
bool IsRuntimeOverrideVariable(std::string_view name);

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
// (the host then leaves the request alone). Every answer carries the page's
// content security policy.
std::optional<Response> Serve(const FileTree& files, std::string_view url);

// The answer when serving a request failed inside the host (500, with the
// page's policy).
Response InternalError();

// The resource filter the host registers: every URL under kPageOrigin.
std::string ResourceFilter();

// The seam between the host's logic and the web view's COM objects.
class WebViewPort {
 public:
  virtual ~WebViewPort() = default;
  // False when the settings could not be applied: the page is then not shown
  // (a release window must never show it with the developer tools on).
  virtual bool ApplySettings(const Settings& settings) = 0;
  virtual void AddResourceFilter(const std::string& pattern) = 0;
  virtual void Navigate(const std::string& url) = 0;
  virtual void OpenDevTools() = 0;
};

// Everything the host does once the web view exists, in order; false (and
// nothing after the settings done) when the settings could not be applied.
bool ConfigureWebView(WebViewPort& port, bool developmentBuild, bool openInspector);

// The runtime dialogs: the title the host's dialogs about the runtime
// carry, the offer made when no runtime is installed or the installed one
// is too old for this host, and the page it offers to open (the Chinese
// page of the official download site). The program downloads and runs
// nothing itself: the user gets the page in the browser.
inline constexpr std::string_view kRuntimeDialogTitle = "Orvane控制面板 - WebView2 运行时";
inline constexpr std::string_view kMissingRuntimeText =
    "未检测到 Microsoft Edge WebView2 运行时，程序界面需要它才能显示。\n\n"
    "是否现在打开官方下载页面，下载并安装 WebView2 运行时？\n"
    "安装完成后请重新启动本程序。";
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/";
inline constexpr std::string_view kRuntimeMissingError = "the WebView2 runtime is not installed";

// The offer when the installed runtime lacks an interface the host needs.
std::string OldRuntimeText(std::string_view version);
std::string OldRuntimeError(std::string_view version);

// "<system text> (错误代码 0x80070005)", or the code alone when the system
// has no text for it.
std::string ErrorDetail(std::uint32_t code, std::string_view systemText);

// The texts of the error dialogs: the runtime is installed but its DLL does
// not load; a step of starting the web view failed.
std::string RuntimeLoadFailedText(std::string_view version, std::string_view dll, std::string_view detail);
enum class StartStep { Environment, Controller, Settings, Recreate };
std::string StartFailedText(StartStep step, std::string_view detail);

// The registry place of the installed runtime (stable channel).
inline constexpr std::string_view kRuntimeClientStateKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The runtime's DLL below the folder that the registry names
// ("...\\EdgeWebView\\Application\\<version>"), for a 32- or 64-bit process.
// Empty when the folder's last component is not a version number.
std::string RuntimeDllPath(std::string_view folder, bool is64Bit);

}  // namespace orvane::window::webview
