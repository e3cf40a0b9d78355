#include "window/webview_logic.h"

#include <algorithm>
#include <cctype>

#include "platform/page_origin.h"
#include "text/ascii.h"

namespace orvane::window::webview {

Rect CentredWindow(int width, int height, unsigned dpi, Rect frameExtra, Rect workArea) {
  if (dpi == 0) dpi = 96;
  Rect r;
  r.width = static_cast<int>((static_cast<long long>(width) * dpi + 48) / 96) + frameExtra.width;
  r.height = static_cast<int>((static_cast<long long>(height) * dpi + 48) / 96) + frameExtra.height;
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

bool SuppressBrowserKey(const Key& key) {
  constexpr std::uint32_t kA = 'A', kC = 'C', kV = 'V', kX = 'X', kY = 'Y', kZ = 'Z';
  constexpr std::uint32_t kInsert = 0x2D, kDelete = 0x2E;
  if (key.ctrl && !key.alt) {
    switch (key.virtualKey) {
      case kA:
      case kC:
      case kV:
      case kX:
      case kY:
      case kZ: return false;       // editing keys of text fields
      case kInsert: return false;  // Ctrl+Insert: copy
      default: break;
    }
  }
  if (key.shift && !key.ctrl && !key.alt && (key.virtualKey == kInsert || key.virtualKey == kDelete)) {
    return false;  // Shift+Insert: paste, Shift+Delete: cut
  }
  return true;
}

std::string ResourceFilter() {
  return std::string(platform::kPageOrigin) + "/*";
}

std::optional<Response> Serve(const FileTree& files, std::string_view url) {
  std::string_view origin = platform::kPageOrigin;
  // Scheme and host compare without regard to case; the path must follow.
  if (!text::StartsWithIgnoringCase(url, origin)) return std::nullopt;
  std::string_view path = url.substr(origin.size());
  if (!path.empty() && path.front() != '/' && path.front() != '?' && path.front() != '#') return std::nullopt;
  if (path.empty() || path.front() != '/') path = "/";
  if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);

  Response r;
  auto content = files.Open(path);
  if (!content) {
    r.status = 404;
    r.reason = "Not Found";
    r.errorBody = content.error().empty() ? "not found" : content.error();
    r.headers = "Content-Type: text/plain; charset=utf-8\r\n";
    return r;
  }
  r.headers = "Content-Type: " + std::string(content->contentType) + "\r\n";
  r.headers += "Cache-Control: no-store\r\n";
  r.content = std::move(*content);
  return r;
}

void ConfigureWebView(WebViewPort& port, bool developmentBuild, bool openInspector) {
  Settings settings = SettingsFor(developmentBuild, openInspector);
  port.ApplySettings(settings);
  port.AddResourceFilter(ResourceFilter());
  port.Navigate(std::string(platform::kStartUrl));
  if (settings.openDevToolsAtStart) port.OpenDevTools();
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
  if (dots != 3 || !digitSeen) return {};
  return std::string(folder) + (is64Bit ? "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
                                        : "\\EBWebView\\x86\\EmbeddedBrowserWebView.dll");
}

}  // namespace orvane::window::webview
