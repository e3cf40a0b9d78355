// The origin under which the window host serves the page, defined once for
// the window and the bridge: the bridge accepts exactly this origin (plus
// handshakes that carry no Origin header at all).
#pragma once

#include <string_view>

namespace orvane::platform {

#ifdef _WIN32
// WebView2 serves the page through its resource-request event on a fixed
// https origin; the name ends in ".localhost", which never leaves the machine,
// and a secure origin may open ws://127.0.0.1.
inline constexpr std::string_view kPageOrigin = "https://orvane.localhost";
inline constexpr std::string_view kStartUrl = "https://orvane.localhost/index.html";
#else
// The page is loaded from kAppScheme://localhost/index.html, which gives the
// page the origin "orvane://localhost".
inline constexpr std::string_view kAppScheme = "orvane";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kPageOrigin = "orvane://localhost";
inline constexpr std::string_view kStartUrl = "orvane://localhost/index.html";
#endif

// The Vite dev server, accepted only by a development build.
inline constexpr std::string_view kDevOrigins[] = {"http://localhost:5173", "http://127.0.0.1:5173"};

inline bool IsAcceptedOrigin(std::string_view origin) {
  if (origin == kPageOrigin) return true;
#ifdef ORVANE_DEV_WINDOW
  for (std::string_view dev : kDevOrigins) {
    if (origin == dev) return true;
  }
#endif
  return false;
}

}  // namespace orvane::platform
