// Finding and loading the installed WebView2 runtime without the SDK's
// loader DLL.
#pragma once

#include <windows.h>
// after windows.h
#include <unknwn.h>

#include <optional>
#include <string>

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

// Loads the DLL and returns its entry point, or null.
CreateEnvironmentFn LoadWebViewRuntime(const RuntimeLocation& runtime);

}  // namespace orvane::window
