/*
 * Locates the WebView2 runtime through the registry, loads its DLL and hands back the function
 * that creates an environment. The location FindWebViewRuntime returns is what LoadWebViewRuntime
 * takes. RemoveRuntimeOverrides shares no state with these two, but it edits this process's
 * environment and so has to run before the runtime starts.
 */
#include "window/webview_runtime_win.h"

#include <cwchar>
#include <string_view>
#include <vector>

#include "text/wide_win.h"
#include "window/webview_logic.h"

namespace orvane::window {

namespace {

// The value is read in two calls, the first for type and size, the second for the data. A missing
// key, a type other than REG_SZ and an empty string all end as nullopt.
std::optional<std::wstring> readFolder(HKEY root) {
  std::wstring name = text::Widen(webview::kRuntimeClientStateKey);
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, name.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  LONG rc = RegQueryValueExW(key, L"EBWebView", nullptr, &type, nullptr, &size);
  std::wstring value;
  if (rc == ERROR_SUCCESS && type == REG_SZ && size > 0) {
    // Registry sizes count bytes: 20 bytes give 20 / 2 + 1 = 11 characters. If the value grows
    // between the calls, the second one fails and the string is emptied below.
    value.assign(size / sizeof(wchar_t) + 1, L'\0');
    rc = RegQueryValueExW(key, L"EBWebView", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    value.resize(rc == ERROR_SUCCESS ? size / sizeof(wchar_t) : 0);
  }
  RegCloseKey(key);
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<RuntimeLocation> FindWebViewRuntime() {
  // An unusable entry only skips its root, so a stale machine-wide entry does not hide a working
  // one of the user.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    auto folder = readFolder(root);
    if (!folder) continue;
    std::string dll = webview::RuntimeDllPath(text::Narrow(*folder), sizeof(void*) == 8);
    if (dll.empty()) continue;
    std::wstring wideDll = text::Widen(dll);
    DWORD attributes = GetFileAttributesW(wideDll.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    std::string narrow = text::Narrow(*folder);
    std::size_t cut = narrow.find_last_of("\\/");
    return RuntimeLocation{*folder, wideDll, cut == std::string::npos ? narrow : narrow.substr(cut + 1)};
  }
  return std::nullopt;
}

text::Result<CreateEnvironmentFn, DWORD> LoadWebViewRuntime(const RuntimeLocation& runtime) {
  // Only the runtime's own folder and the system folder are searched for
  // the DLL's dependencies.
  HMODULE module = LoadLibraryExW(runtime.dll.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Read at once, before another system call can overwrite the thread's last error.
  DWORD error = module == nullptr ? GetLastError() : 0;
  // Windows 7 without KB2533623 knows no LOAD_LIBRARY_SEARCH_* flags.
  if (module == nullptr && error == ERROR_INVALID_PARAMETER) {
    module = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) error = GetLastError();
  }
  // The fallback code keeps a failure from carrying 0, which would read as success.
  if (module == nullptr) return text::Fail(error != 0 ? error : static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) return text::Fail(static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // The module stays loaded, because the returned pointer leads into it.
  return create;
}

void RemoveRuntimeOverrides() {
  std::vector<std::wstring> names;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // "NAME=value\0NAME=value\0\0"; entries that start with '=' are the
    // shell's per-drive folders.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring_view text(entry);
      // Searching from index 1 skips a leading '=': "=C:=C:\\dir" gives the name "=C:", not an
      // empty one.
      std::size_t eq = text.find(L'=', 1);
      if (eq == std::wstring_view::npos) continue;
      std::wstring name(text.substr(0, eq));
      if (webview::IsRuntimeOverrideVariable(text::Narrow(name))) names.push_back(std::move(name));
    }
    FreeEnvironmentStringsW(block);
  }
  // A null value deletes the variable; this waits until the walk over the block is done.
  for (const std::wstring& name : names) SetEnvironmentVariableW(name.c_str(), nullptr);
}

}  // namespace orvane::window
