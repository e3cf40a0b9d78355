/*
 * Makes the web view host's decisions from plain values: window placement, settings, blocked keys,
 * permissions, recovery, responses and error texts. Nothing here keeps state between calls, and
 * the web view is reached only through the WebViewPort given to ConfigureWebView, which applies
 * the settings, adds the request filter and then navigates. Serve answers requests from the given
 * FileTree and shares its test of what belongs to the page with AnswerPermission.
 */
#include "window/webview_logic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/page_origin.h"
#include "text/ascii.h"
#include "window/content_policy.h"

namespace orvane::window::webview {

// Width and height are in 96-dpi units and are scaled to dpi, while frameExtra is added unscaled.
// Adding 48, half of 96, rounds to the nearest pixel: 101 at 144 dpi is (14544 + 48) / 96 = 152,
// not 151. The product is taken in long long so that it does not overflow an int.
Rect CentredWindow(int width, int height, unsigned dpi, Rect frameExtra, Rect workArea) {
  if (dpi == 0) dpi = 96;
  Rect r;
  r.width = static_cast<int>((static_cast<long long>(width) * dpi + 48) / 96) + frameExtra.width;
  r.height = static_cast<int>((static_cast<long long>(height) * dpi + 48) / 96) + frameExtra.height;
  // A 1500 pixel wide window in a 1920 pixel area starting at 0 lands at 210; in a 1366 pixel area
  // it gets -67, which the check below moves to 0.
  r.x = workArea.x + (workArea.width - r.width) / 2;
  r.y = workArea.y + (workArea.height - r.height) / 2;
  // A window larger than the work area starts at its top left corner, so
  // that the title bar stays reachable.
  if (r.x < workArea.x) r.x = workArea.x;
  if (r.y < workArea.y) r.y = workArea.y;
  return r;
}

Settings SettingsFor(bool developmentBuild, bool openInspector) {
  Settings s;
  s.defaultContextMenus = developmentBuild;
  s.devTools = developmentBuild;
  s.statusBar = false;
  s.browserAcceleratorKeys = developmentBuild;
  s.openDevToolsAtStart = developmentBuild && openInspector;
  return s;
}

namespace {

// Virtual-key codes of the browser's commands (winuser.h values; this file
// is built on every platform).
constexpr std::uint32_t kVkLeft = 0x25, kVkRight = 0x27, kVkF3 = 0x72, kVkF5 = 0x74, kVkF12 = 0x7B;
// Letters and the top row's digits have their ASCII codes as virtual keys, so they are tested as
// characters; the numpad's 0 has a code of its own.
constexpr std::uint32_t kVkNumpad0 = 0x60, kVkAdd = 0x6B, kVkSubtract = 0x6D;
constexpr std::uint32_t kVkOemPlus = 0xBB, kVkOemMinus = 0xBD;
constexpr std::uint32_t kVkBrowserBack = 0xA6, kVkBrowserForward = 0xA7, kVkBrowserRefresh = 0xA8;

}  // namespace

bool SuppressBrowserKey(const Key& key) {
  // Ctrl+Alt is AltGr on many keyboards: characters the page must get.
  if (key.ctrl && key.alt) return false;
  const std::uint32_t vk = key.virtualKey;
  // Keys that are browser commands whatever the modifiers.
  switch (vk) {
    case kVkF5:           // reload (Ctrl/Shift+F5: reload without cache)
    case kVkF12:          // developer tools
    case kVkF3:           // find bar: next / previous
    case kVkBrowserBack:  // the keyboard's own navigation keys
    case kVkBrowserForward:
    case kVkBrowserRefresh: return true;
    default: break;
  }
  if (key.alt && !key.ctrl) return vk == kVkLeft || vk == kVkRight;  // history back / forward
  if (!key.ctrl) return false;
  // Tested before Shift is looked at, because typing a plus often needs Shift and zoom must be
  // caught either way.
  switch (vk) {
    case kVkOemPlus:  // zoom in (Ctrl+= and Ctrl++, which is Ctrl+Shift+= on most layouts)
    case kVkAdd:
    case kVkOemMinus:  // zoom out
    case kVkSubtract:
    case '0':  // zoom reset
    case kVkNumpad0: return true;
    default: break;
  }
  // Ctrl+Shift+C is suppressed here, while plain Ctrl+C is in neither list and still reaches the
  // page.
  if (key.shift) {
    switch (vk) {
      case 'I':  // developer tools
      case 'J':  // developer tools' console
      case 'C':  // element picker
      case 'R':  // reload without cache
      case 'N':  // new private window
      case 'G':  // find previous
        return true;
      default: return false;
    }
  }
  switch (vk) {
    case 'R':  // reload
    case 'P':  // print
    case 'N':  // new window
    case 'G':  // find next
      return true;
    default: return false;
  }
}

bool IsPageUrl(std::string_view url) {
  std::string_view origin = platform::kPageOrigin;
  if (!text::StartsWithIgnoringCase(url, origin)) return false;
  std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

PermissionAnswer AnswerPermission(std::string_view uri) {
  return IsPageUrl(uri) ? PermissionAnswer::Default : PermissionAnswer::Deny;
}

// Only browser exits are limited by recreated, the number of re-creations so far; a renderer exit
// asks for a reload whatever the count.
Recovery RecoveryFor(ProcessFailure failure, int recreated) {
  switch (failure) {
    case ProcessFailure::RendererExited: return Recovery::Reload;
    case ProcessFailure::BrowserExited:
      return recreated < kMaxRecreations ? Recovery::Recreate : Recovery::GiveUp;
    case ProcessFailure::Other: break;  // the runtime starts those processes again itself
  }
  return Recovery::None;
}

// Windows ignores case in environment variable names, so the prefix is compared the same way.
bool IsRuntimeOverrideVariable(std::string_view name) {
  return text::StartsWithIgnoringCase(name, "WEBVIEW2_");
}

std::string ResourceFilter() {
  return std::string(platform::kPageOrigin) + "/*";
}

// Returns nothing when the URL is not the page's. A file that cannot be opened still gets a
// response, a 404 that carries the same policy header as a served file.
std::optional<Response> Serve(const FileTree& files, std::string_view url) {
  std::string_view origin = platform::kPageOrigin;
  // Scheme and host compare without regard to case; the path must follow.
  if (!IsPageUrl(url)) return std::nullopt;
  std::string_view path = url.substr(origin.size());
  // The bare origin, with or without a query, becomes "/"; "/a.html?x=1#top" becomes
  // "/a.html?x=1", the query staying on for Open.
  if (path.empty() || path.front() != '/') path = "/";
  if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);

  Response r;
  r.headers = "Content-Security-Policy: " + std::string(kContentSecurityPolicy) + "\r\n";
  auto content = files.Open(path);
  if (!content) {
    r.status = 404;
    r.reason = "Not Found";
    r.errorBody = content.error().empty() ? "not found" : content.error();
    r.headers += "Content-Type: text/plain; charset=utf-8\r\n";
    return r;
  }
  r.headers += "Content-Type: " + std::string(content->contentType) + "\r\n";
  r.headers += "Cache-Control: no-store\r\n";
  r.content = std::move(*content);
  return r;
}

Response InternalError() {
  Response r;
  r.status = 500;
  r.reason = "Internal Server Error";
  r.headers = "Content-Security-Policy: " + std::string(kContentSecurityPolicy) + "\r\n";
  r.headers += "Content-Type: text/plain; charset=utf-8\r\n";
  r.errorBody = "internal error";
  return r;
}

bool ConfigureWebView(WebViewPort& port, bool developmentBuild, bool openInspector) {
  Settings settings = SettingsFor(developmentBuild, openInspector);
  if (!port.ApplySettings(settings)) return false;
  // Added before Navigate, so that the start page's first request already falls under the filter.
  port.AddResourceFilter(ResourceFilter());
  port.Navigate(std::string(platform::kStartUrl));
  if (settings.openDevToolsAtStart) port.OpenDevTools();
  return true;
}

std::string RuntimeDllPath(std::string_view folder, bool is64Bit) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
  std::size_t cut = folder.find_last_of("\\/");
  std::string_view version = cut == std::string_view::npos ? folder : folder.substr(cut + 1);
  // A version folder looks like 120.0.2210.91.
  int dots = 0;
  bool digitSeen = false;
  for (char c : version) {
    if (c == '.') {
      if (!digitSeen) return {};
      ++dots;
      digitSeen = false;
    } else if (c >= '0' && c <= '9') {
      digitSeen = true;
    } else {
      return {};
    }
  }
  // digitSeen is false after a trailing dot, so "120.0.2210." is refused although it has three
  // dots.
  if (dots != 3 || !digitSeen) return {};
  return std::string(folder) + (is64Bit ? "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
                                        : "\\EBWebView\\x86\\EmbeddedBrowserWebView.dll");
}

std::string OldRuntimeText(std::string_view version) {
  return "已安装的 Microsoft Edge WebView2 运行时（版本 " + std::string(version) +
         "）过旧，程序界面需要更新的版本。\n\n"
         "是否现在打开官方下载页面，下载并安装最新的 WebView2 运行时？\n"
         "安装完成后请重新启动本程序。";
}

std::string OldRuntimeError(std::string_view version) {
  return "the WebView2 runtime " + std::string(version) + " is too old for this program";
}

// Code 5 becomes 0x00000005; these ten characters and the terminator fit in hex.
std::string ErrorDetail(std::uint32_t code, std::string_view systemText) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  if (systemText.empty()) return std::string("错误代码 ") + hex;
  return std::string(systemText) + "（错误代码 " + hex + "）";
}

std::string RuntimeLoadFailedText(std::string_view version, std::string_view dll, std::string_view detail) {
  return "已安装 Microsoft Edge WebView2 运行时（版本 " + std::string(version) + "），但无法加载：\n" +
         std::string(detail) + "\n\n文件：" + std::string(dll) +
         "\n\n请修复或重新安装 WebView2 运行时后再启动本程序。";
}

// A step without a case would leave the first line empty, so a new StartStep needs its text here.
std::string StartFailedText(StartStep step, std::string_view detail) {
  const char* what = "";
  switch (step) {
    case StartStep::Environment: what = "无法启动 Microsoft Edge WebView2 运行时："; break;
    case StartStep::Controller: what = "无法创建显示程序界面的网页视图："; break;
    case StartStep::Settings: what = "无法设置显示程序界面的网页视图："; break;
    case StartStep::Recreate: what = "WebView2 运行时多次意外退出，无法恢复程序界面："; break;
  }
  return std::string(what) + "\n" + std::string(detail) + "\n\n程序界面无法显示，程序将退出。";
}

}  // namespace orvane::window::webview
