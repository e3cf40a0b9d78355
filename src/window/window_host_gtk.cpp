// GTK 3 + WebKitGTK window host.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "platform/page_origin.h"
#include "window/content_policy.h"
#include "window/page_guard.h"
#include "window/save_file.h"
#include "window/window_host.h"

namespace orvane::window {

namespace {

struct HostState {
  const WindowOptions* options = nullptr;
};

void serveFile(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  // Nothing may pass through this C callback: a fault becomes an error answer.
  text::Result<FileContent> content = text::Fail("unknown fault");
  try {
    content = state->options->files->Open(webkit_uri_scheme_request_get_path(request));
  } catch (const std::exception& e) {
    content = text::Fail(std::string(e.what()));
  } catch (...) {
  }
  if (!content) {
    // WebKit shows its own error page for a failed load.
    GError* gerror = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, content.error().c_str());
    webkit_uri_scheme_request_finish_error(request, gerror);
    g_error_free(gerror);
    return;
  }
  std::string_view bytes = content->Bytes();
  GBytes* gbytes = content->fromDisk ? g_bytes_new(bytes.data(), bytes.size())
                                     : g_bytes_new_static(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  std::string type(content->contentType);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string policy(kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no default context menu in the release window
}

}  // namespace

// WebKit opens a remote inspector on a TCP port named by these variables,
// open to every local user. The release window never offers one; a
// development build keeps them for debugging.
void DropWebEngineOverrides() {
#ifndef ORVANE_DEV_WINDOW
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) ::unsetenv(name);
#endif
}

text::Status RunWindow(const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return text::Fail(
        "cannot open the display: is DISPLAY or WAYLAND_DISPLAY set? (without a desktop, run under "
        "xvfb-run)");
  }
  if (!options.files) return text::Fail("no front-end files to show");

  HostState state{&options};
  std::string scheme(platform::kAppScheme);

  // Nothing of a run is kept: no cache, cookies or storage under the
  // user's home, and only the small memory cache of a local document.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serveFile, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_icon_name(GTK_WINDOW(window), "orvane-gui");

  GtkWidget* view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  bool inspector = false;
#ifdef ORVANE_DEV_WINDOW
  inspector = options.openInspector;
#endif
  webkit_settings_set_enable_developer_extras(settings, inspector ? TRUE : FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // The page is cards of text and a terminal drawn with the DOM: painting it
  // in software is cheap everywhere, while composited mode redraws each
  // figure that changes (twice a second) through OpenGL, which on machines
  // without a GPU (virtual machines, remote desktops) is software OpenGL at
  // several times the cost.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "context-menu", G_CALLBACK(refuseContextMenu), nullptr);
  GuardPage(view);

  // The page's downloads (a saved log) go where the user chooses.
  InstallSaveHandling(context, view);

  GdkRGBA background{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0,
                     options.background.a / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);

  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  std::string start(platform::kStartUrl);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
  gtk_widget_show_all(window);
  if (inspector) {
    webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view)));
  }
  if (options.onStartup) options.onStartup(window);

  gtk_main();
  return {};
}

}  // namespace orvane::window
