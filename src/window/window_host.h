// The desktop window that shows the front end. One implementation per
// platform (window_host_gtk.cpp here; a WebView2 host on Windows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "text/result.h"
#include "window/file_tree.h"

namespace orvane::window {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// What the host hands to the start-up hook (the native window).
using WindowContext = void*;

struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  Rgba background;
  std::shared_ptr<const FileTree> files;
  std::function<void(WindowContext)> onStartup;
  // Honoured only by a development build; the release window never opens it.
  bool openInspector = false;
};

// Removes from the process environment the variables by which the web
// engine would open a debugging port or start differently (a release build
// only). Called first in main, before any thread that reads the environment
// exists.
void DropWebEngineOverrides();

// Takes over the calling thread, shows the window, calls onStartup once and
// returns when the window has been closed. Fails, with the reason, when the
// host could not run.
text::Status RunWindow(const WindowOptions& options);

}  // namespace orvane::window
