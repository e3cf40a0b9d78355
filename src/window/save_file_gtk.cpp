// GTK + WebKitGTK side of saving the page's downloads: a native save
// dialog, then a report to the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/page_origin.h"
#include "window/save_file.h"

namespace orvane::window {

namespace {

// State of one download, shared by its signal handlers. The download object owns it and deletes it
// when it goes away, so no handler frees it.
struct SaveJob {
  WebKitWebView* view = nullptr;
  std::string name;  // the name the page suggested, echoed in the report
  std::string path;  // where it goes, once chosen
  bool cancelled = false;
  bool reported = false;
};

// Tells the page the outcome, at most once per job. WebKit emits finished after failed as well, so
// without the flag a cancelled save would be reported as cancelled and then as saved.
void reportSave(SaveJob* job, const char* state, const std::string& error) {
  if (job->reported) return;
  job->reported = true;
  // The values travel as arguments, never spliced into the script's text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", job->name.c_str());
  g_variant_dict_insert(&args, "state", "s", state);
  g_variant_dict_insert(&args, "path", "s", job->path.c_str());
  g_variant_dict_insert(&args, "error", "s", error.c_str());
  std::string body(kSaveReportScript);
  // The script runs as the body of an async function in which each dictionary key is a variable,
  // so the keys must match the names kSaveReportScript uses. With no callback given, the outcome
  // of the call is not looked at.
  webkit_web_view_call_async_javascript_function(job->view, body.c_str(), static_cast<gssize>(body.size()),
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
}

// Asks for the destination once WebKit has a suggested name. TRUE tells WebKit that the signal is
// handled, also on cancelling; job->path is still empty then, and so is the path in the report.
gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* job = static_cast<SaveJob*>(data);
  job->name = suggested ? suggested : "";
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(job->view));
  auto path = AskSavePath(top, job->name);
  if (!path) {
    // Set before the cancel call, so that downloadFailed finds it however soon the failure is
    // signalled.
    job->cancelled = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  job->path = *path;
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void downloadFinished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<SaveJob*>(data);
  reportSave(job, "saved", "");
}

void downloadFailed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<SaveJob*>(data);
  // The flag covers a dismissed dialog, the error code a cancel that came from elsewhere; other
  // errors count as failed.
  if (job->cancelled ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    reportSave(job, "cancelled", "");
  } else {
    reportSave(job, "failed", error ? error->message : "");
  }
}

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // A download of another view, or one that is not the page's own blob, ends before it has a job,
  // so the page gets no report of it.
  if (webkit_download_get_web_view(download) != view || !uri || !IsPageDownload(uri, platform::kPageOrigin)) {
    webkit_download_cancel(download);
    return;
  }
  auto* job = new SaveJob;
  job->view = view;
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), job);
  g_signal_connect(download, "finished", G_CALLBACK(downloadFinished), job);
  g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), job);
  g_object_set_data_full(G_OBJECT(download), "orvane-save-job", job,
                         [](gpointer p) { delete static_cast<SaveJob*>(p); });
}

}  // namespace

std::optional<std::string> AskSavePath(void* parent, const std::string& suggestedName) {
  std::string title(SaveDialogTitle(suggestedName));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "取消", GTK_RESPONSE_CANCEL,
                                                  "保存", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // gtk_file_chooser_get_filename has a path to give only for local files.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
  std::optional<std::string> path;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* chosen = gtk_file_chooser_get_filename(chooser)) {
      path = chosen;
      g_free(chosen);
    }
  }
  gtk_widget_destroy(dialog);
  return path;
}

// Call this before the page loads: the script is injected at document start, so a document already
// loaded would not see orvaneHost and would not know that the host saves.
void InstallSaveHandling(void* webContext, void* webView) {
  auto* context = static_cast<WebKitWebContext*>(webContext);
  auto* view = static_cast<WebKitWebView*>(webView);
  WebKitUserScript* saveHost =
      webkit_user_script_new(std::string(kSaveHostScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), saveHost);
  // The content manager keeps its own reference.
  webkit_user_script_unref(saveHost);
  g_signal_connect(context, "download-started", G_CALLBACK(downloadStarted), view);
}

}  // namespace orvane::window
