// Where the window lets its page go: only to its own files. A link in the
// page (one the agent's log can carry), a script or a file dropped on the
// window never takes the window elsewhere, and the page opens no window.
#pragma once

#include <string_view>

#include "platform/page_origin.h"
#include "window/save_file.h"

namespace orvane::window {

// A navigation the host lets through: a URL under the page's own origin
// ("orvane://localhost/..."), or one of the page's own blob: URLs (a file
// the page offers for saving, which the host's save handling takes over).
inline bool IsPageNavigation(std::string_view uri) {
  std::string_view origin = platform::kPageOrigin;
  if (uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/') {
    return true;
  }
  return IsPageDownload(uri, origin);
}

}  // namespace orvane::window
