// What keeps the window on its page, implemented by the GTK host: no
// navigation away from the page's own files, no new windows, and a fresh
// page when the web process behind the view has died.
#pragma once

namespace orvane::window {

// Wires the guards into `webView` (a WebKitWebView).
void GuardPage(void* webView);

}  // namespace orvane::window
