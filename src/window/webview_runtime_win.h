// Finding and loading the installed WebView2 runtime without the SDK's
// loader DLL.
#pragma once

#include <windows.h>
// after windows.h
#include <unknwn.h>

#include <optional>
#include <string>

#include "text/result.h"

namespace orvane::window {

struct RuntimeLocation {
  std::wstring folder;  // the runtime's version folder, as the registry names it
  std::wstring dll;     // EmbeddedBrowserWebView.dll for this process's bitness
  std::string version;  // the folder's last component
};

// Reads the runtime's folder from the registry (32-bit view, machine first,
// then user). Empty when there is no entry, the folder is not a version
// folder, or the DLL is not there.
std::optional<RuntimeLocation> FindWebViewRuntime();

// The runtime's entry point; its last argument is the environment-completed
// handler (an ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*).
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(bool checkRunningInstance, int runtimeType,
                                                     PCWSTR userDataFolder, IUnknown* options,
                                                     IUnknown* handler);

// Loads the DLL and returns its entry point; on failure the system's error
// code (the loader's, or ERROR_PROC_NOT_FOUND for a DLL without the entry
// point). A runtime that is there but does not load is no missing runtime.
text::Result<CreateEnvironmentFn, DWORD> LoadWebViewRuntime(const RuntimeLocation& runtime);

// Removes every WEBVIEW2_* variable from this process's environment, so that
// nothing outside the program (extra browser arguments such as a remote
// debugging port, another browser folder or data folder) changes how the
// runtime starts. The release program calls it before starting the runtime.
void RemoveRuntimeOverrides();

}  // namespace orvane::window
