/*
 * Saves files the page made itself and tells the page how each attempt ended. InstallSaveHandling
 * hooks the download event, cancels foreign downloads and posts the rest to run later; the posted
 * function asks for a path through AskSavePath and passes the operation to followDownload. Results
 * return to the page as a script run by reportSave. Since the event is over before the dialog
 * opens, a deferral and the captured COM references carry the download across that gap.
 */
#include "window/window_host_save_win.h"

#include <commdlg.h>
#include <shlobj.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/page_origin.h"
#include "text/json_string.h"
#include "text/wide_win.h"
#include "window/save_file.h"
#include "window/window_host_com_win.h"

namespace orvane::window {

namespace {

// The page's report, its values passed as JSON string literals.
void reportSave(ICoreWebView2* view, const std::string& name, const char* state, const std::string& path,
                const std::string& error) {
  // The report script becomes the body of a function called at once, so it reads the four values
  // as its parameters.
  std::string script = "(function (name, state, path, error) { ";
  script += kSaveReportScript;
  script += " })(";
  text::AppendJsonString(script, name);
  script += ", ";
  text::AppendJsonString(script, state);
  script += ", ";
  text::AppendJsonString(script, path);
  script += ", ";
  text::AppendJsonString(script, error);
  script += ");";
  view->ExecuteScript(text::Widen(script).c_str(), nullptr);
}

// "C:\\logs\\run.log" gives "run.log"; a path without a separator is returned whole.
std::string fileNameOf(const std::wstring& path) {
  std::size_t cut = path.find_last_of(L"\\/");
  return text::Narrow(cut == std::wstring::npos ? path : path.substr(cut + 1));
}

// Follows the download to its end and reports it to the page.
void followDownload(ComPtr<ICoreWebView2> view, ComPtr<ICoreWebView2DownloadOperation> operation,
                    std::string name, std::string path) {
  // The token is filled by add_StateChanged, after the lambda has copied its captures. Sharing it
  // through a pointer lets the lambda see the final value.
  auto token = std::make_shared<EventRegistrationToken>();
  auto changed = DownloadStateChanged::Make(
      [view, name, path, token](ICoreWebView2DownloadOperation* op, IUnknown*) -> HRESULT {
        // Starting from "in progress" means that a get_State that fails without writing is not
        // taken for an end.
        COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
        op->get_State(&state);
        if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
        if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
          reportSave(view.Get(), name, "saved", path, "");
        } else {
          COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
          op->get_InterruptReason(&reason);
          if (reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED) {
            reportSave(view.Get(), name, "cancelled", path, "");
          } else {
            reportSave(view.Get(), name, "failed", path, "下载中断（原因 " + std::to_string(reason) + "）");
          }
        }
        // Unregistering after the final state prevents a second report and lets the operation drop
        // the handler with its captured view.
        op->remove_StateChanged(*token);
        return S_OK;
      });
  operation->add_StateChanged(changed.Get(), token.get());
}

}  // namespace

// Runs the modal save dialog and returns the chosen path. The result is nullopt whether the user
// cancelled or the dialog failed.
std::optional<std::string> AskSavePath(void* parent, const std::string& suggestedName) {
  // Serves both ways: the proposed name goes in and the chosen path comes out.
  wchar_t file[MAX_PATH * 4] = {};
  std::wstring suggested = text::Widen(suggestedName);
  // copy writes no terminator; the zeroed buffer supplies it, and the strict comparison leaves
  // room for it. With 260 * 4 = 1040 characters, a name of up to 1039 fits; a longer one is left
  // out and the dialog opens without a proposal.
  if (suggested.size() < sizeof file / sizeof file[0]) suggested.copy(file, suggested.size());
  // Like the GTK dialog, it starts in the user's own folder (Documents).
  wchar_t* documents = nullptr;
  std::wstring start;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents)) && documents != nullptr) {
    start = documents;
  }
  // Needed whether or not the folder lookup succeeded; null is accepted.
  CoTaskMemFree(documents);
  // The file types offered follow what is saved: a zip (the diagnostics
  // bundle) or a log.
  const bool zip = suggestedName.ends_with(".zip");
  // Pairs of label and pattern, each closed by a null. The literal's own terminator adds the
  // second null that ends the list.
  static constexpr wchar_t kLogFilter[] =
      L"日志文件 (*.log)\0*.log\0文本文件 (*.txt)\0*.txt\0所有文件 (*.*)\0*.*\0";
  static constexpr wchar_t kZipFilter[] = L"压缩文件 (*.zip)\0*.zip\0所有文件 (*.*)\0*.*\0";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = static_cast<HWND>(parent);
  dialog.lpstrFilter = zip ? kZipFilter : kLogFilter;
  dialog.lpstrFile = file;
  dialog.nMaxFile = sizeof file / sizeof file[0];
  dialog.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
  // Kept in a variable because the dialog structure stores only the pointer, which must stay valid
  // during the call.
  std::wstring title = text::Widen(SaveDialogTitle(suggestedName));
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrDefExt = zip ? L"zip" : L"log";
  // OFN_NOCHANGEDIR keeps the dialog from changing the current directory of the whole process.
  dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return text::Narrow(file);
}

// False when the runtime lacks ICoreWebView2_4 or the handler cannot be registered; the page
// script is added only after both succeeded.
bool InstallSaveHandling(ICoreWebView2* view, HWND window, PostToWindow post) {
  ComPtr<ICoreWebView2_4> view4 = Query<ICoreWebView2_4>(view, IID_ICoreWebView2_4);
  if (!view4) return false;
  // The handler holds no reference to the view (the view holds the handler).
  auto starting = DownloadStarting::Make(
      [window, post](ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) {
        ComPtr<ICoreWebView2> keptView(sender);
        ComPtr<ICoreWebView2DownloadOperation> operation;
        args->get_DownloadOperation(&operation);
        LPWSTR rawUri = nullptr;
        if (operation) operation->get_Uri(&rawUri);
        // Without an operation rawUri stays null and becomes an empty string; the check below then
        // cancels the download.
        std::string uri = text::Narrow(TakeString(rawUri));
        // Only files the page made itself are saved; nothing else is downloaded.
        if (!operation || !IsPageDownload(uri, platform::kPageOrigin)) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        args->put_Handled(TRUE);  // no download bubble: the page reports it
        LPWSTR rawPath = nullptr;
        args->get_ResultFilePath(&rawPath);
        // Only the last component of the runtime's proposed path is kept, as the dialog's
        // suggestion.
        std::string name = fileNameOf(TakeString(rawPath));
        // The dialog runs after this event returned (a modal loop inside the
        // runtime's event is not allowed); the deferral holds the download.
        ComPtr<ICoreWebView2Deferral> deferral;
        args->GetDeferral(&deferral);
        ComPtr<ICoreWebView2DownloadStartingEventArgs> keptArgs(args);
        // Captured by value, so each ComPtr holds its own reference until the posted function is
        // gone.
        post([keptView, window, keptArgs, operation, deferral, name] {
          std::optional<std::string> path = AskSavePath(window, name);
          if (!path) {
            keptArgs->put_Cancel(TRUE);
            reportSave(keptView.Get(), name, "cancelled", "", "");
          } else {
            // The path has to be set, and the state handler attached, before Complete lets the
            // download go on; otherwise the choice would come too late or an early end could be
            // missed.
            keptArgs->put_ResultFilePath(text::Widen(*path).c_str());
            followDownload(keptView, operation, name, *path);
          }
          if (deferral) deferral->Complete();
        });
        return S_OK;
      });
  EventRegistrationToken token{};
  if (FAILED(view4->add_DownloadStarting(starting.Get(), &token))) return false;
  // Takes effect for documents created from now on, so this function has to run before the page is
  // navigated to.
  view->AddScriptToExecuteOnDocumentCreated(text::Widen(kSaveHostScript).c_str(), nullptr);
  return true;
}

}  // namespace orvane::window
