// The object bound to the window: it keeps the window context that the host
// hands over at start-up and offers the page nothing.
#pragma once

#include "window/window_host.h"

namespace orvane::app {

struct App {
  window::WindowContext ctx = nullptr;

  void Startup(window::WindowContext context) { ctx = context; }
};

}  // namespace orvane::app
