// GTK + WebKitGTK side of keeping the window on its page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "log/logger.h"
#include "platform/page_origin.h"
#include "window/page_guard.h"
#include "window/page_navigation.h"

namespace orvane::window {

namespace {

// A web process that dies again within this time after a reload is given a
// pause before the next one, so a page that cannot stay up does not spin.
constexpr gint64 kQuickRepeatUs = 10 * G_USEC_PER_SEC;
constexpr guint kPauseBeforeRepeatS = 3;

struct GuardState {
  gint64 lastTermination = 0;  // g_get_monotonic_time() of the last one, 0 before any
};

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && IsPageNavigation(uri)) return FALSE;  // WebKit goes on as usual
      log::Print(log::Level::Warning, "the window refused a navigation away from its page");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      log::Print(log::Level::Warning, "the window refused to open a new window");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default: return FALSE;  // responses: the page's own downloads go to the save handling
  }
}

// No new web view, whatever asked for one.
GtkWidget* refuseNewView(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  log::Print(log::Level::Warning, "the window refused to open a new window");
  return nullptr;
}

void loadStartPage(WebKitWebView* view) {
  std::string start(platform::kStartUrl);
  webkit_web_view_load_uri(view, start.c_str());
}

gboolean loadStartPageLater(gpointer view) {
  loadStartPage(WEBKIT_WEB_VIEW(view));
  return G_SOURCE_REMOVE;
}

const char* reasonText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the program";
  }
  return "ended";
}

// The page starts over (an empty log view, a new bridge connection).
void reloadAfterTermination(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* state = static_cast<GuardState*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the program's own doing
  log::Printf(log::Level::Error, "the page's web process %s: loading the page again", reasonText(reason));
  gint64 now = g_get_monotonic_time();
  bool quickRepeat = state->lastTermination != 0 && now - state->lastTermination < kQuickRepeatUs;
  state->lastTermination = now;
  if (!quickRepeat) {
    loadStartPage(view);
    return;
  }
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kPauseBeforeRepeatS, loadStartPageLater, g_object_ref(view),
                             g_object_unref);
}

}  // namespace

void GuardPage(void* webView) {
  auto* view = static_cast<WebKitWebView*>(webView);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuseNewView), nullptr);
  auto* state = new GuardState{};
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(reloadAfterTermination), state,
      [](gpointer data, GClosure*) { delete static_cast<GuardState*>(data); }, GConnectFlags{});
}

}  // namespace orvane::window
