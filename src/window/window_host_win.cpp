// WebView2 window host. The decisions (geometry, settings, keys, answers to
// resource requests) live in webview_logic.cpp; this file carries them out
// through Win32 and the web view's COM interfaces.
//
// The installed runtime is found through the registry and its DLL is loaded
// directly, so the program ships no loader DLL. Without a runtime the user is
// asked, in a dialog, whether to open the official download page; nothing is
// downloaded or run by the program itself.
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <functional>
#include <string>
#include <utility>

#include "text/wide_win.h"
#include "window/webview_logic.h"
#include "window/webview_runtime_win.h"
#include "window/window_host.h"

namespace orvane::window {

namespace {

namespace wv = webview;

// IIDs of the handler interfaces this host implements.
constexpr IID kIidEnvironmentCompleted = {
    0x8B4F98CE, 0xDB0D, 0x4E71, {0x85, 0xFD, 0xC4, 0xC4, 0xEF, 0x1F, 0x26, 0x30}};
constexpr IID kIidControllerCompleted = {
    0x86EF6808, 0x3C3F, 0x4C6F, {0x97, 0x5E, 0x8C, 0xE0, 0xB9, 0x8F, 0x70, 0xBA}};
constexpr IID kIidAcceleratorKeyPressed = {
    0xA7D303F9, 0x503C, 0x4B7E, {0xBC, 0x40, 0x5C, 0x7C, 0xE6, 0xCA, 0xBA, 0xAA}};
constexpr IID kIidWebResourceRequested = {
    0xF6DC79F2, 0xE1FA, 0x4534, {0x89, 0x68, 0x4A, 0xFF, 0x10, 0xBB, 0xAA, 0x32}};

// A COM callback object around a function.
template <typename Interface, const IID& Iid, typename... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  LONG refs_ = 1;
};

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     kIidEnvironmentCompleted, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    kIidControllerCompleted, HRESULT, ICoreWebView2Controller*>;
using AcceleratorKeyPressed =
    Handler<ICoreWebView2AcceleratorKeyPressedEventHandler, kIidAcceleratorKeyPressed,
            ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using WebResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, kIidWebResourceRequested,
                                     ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

std::string hresultText(const char* what, HRESULT hr) {
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(what) + ": " + code;
}

// The web view's COM objects as the logic sees them.
class ComPort final : public wv::WebViewPort {
 public:
  ComPort(ICoreWebView2* view, ICoreWebView2Controller* controller) : view_(view), controller_(controller) {}

  void ApplySettings(const wv::Settings& s) override {
    ICoreWebView2Settings* settings = nullptr;
    if (FAILED(view_->get_Settings(&settings)) || settings == nullptr) return;
    settings->put_AreDefaultContextMenusEnabled(s.defaultContextMenus);
    settings->put_AreDevToolsEnabled(s.devTools);
    settings->put_IsStatusBarEnabled(s.statusBar);
    settings->put_IsZoomControlEnabled(s.zoomControl);
    settings->put_IsBuiltInErrorPageEnabled(s.builtInErrorPage);
    settings->put_AreHostObjectsAllowed(FALSE);  // the page gets no host objects
    settings->Release();
    if (!s.browserAcceleratorKeys) {
      // This SDK has no switch for the browser's keys: they are marked handled.
      EventRegistrationToken token{};
      auto* handler = new AcceleratorKeyPressed(
          [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            args->get_KeyEventKind(&kind);
            args->get_VirtualKey(&key);
            if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
                kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
              return S_OK;
            }
            wv::Key k{key, (GetKeyState(VK_CONTROL) & 0x8000) != 0, (GetKeyState(VK_MENU) & 0x8000) != 0,
                      (GetKeyState(VK_SHIFT) & 0x8000) != 0};
            if (wv::SuppressBrowserKey(k)) args->put_Handled(TRUE);
            return S_OK;
          });
      controller_->add_AcceleratorKeyPressed(handler, &token);
      handler->Release();
    }
  }

  void AddResourceFilter(const std::string& pattern) override {
    view_->AddWebResourceRequestedFilter(text::Widen(pattern).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  void Navigate(const std::string& url) override { view_->Navigate(text::Widen(url).c_str()); }
  void OpenDevTools() override { view_->OpenDevToolsWindow(); }

 private:
  ICoreWebView2* view_;
  ICoreWebView2Controller* controller_;
};

struct Host {
  const WindowOptions* options = nullptr;
  HWND window = nullptr;
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;
  std::optional<std::string> error;
};

Host* hostOf(HWND window) {
  return reinterpret_cast<Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void fitWebView(Host* host) {
  if (host == nullptr || host->controller == nullptr) return;
  RECT client{};
  GetClientRect(host->window, &client);
  host->controller->put_Bounds(client);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_SIZE: fitWebView(hostOf(window)); return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

unsigned systemDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto getDpiForWindow =
      reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
  if (getDpiForWindow != nullptr && window != nullptr) return getDpiForWindow(window);
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

// 1200x820 of client area at 96 dpi, scaled for the monitor's dpi, centred
// on the work area of the monitor the window opened on.
void placeWindow(HWND window, const WindowOptions& options, DWORD style) {
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  wv::Rect extra{0, 0, frame.right - frame.left, frame.bottom - frame.top};
  wv::Rect work{info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left,
                info.rcWork.bottom - info.rcWork.top};
  wv::Rect r = wv::CentredWindow(options.width, options.height, systemDpi(window), extra, work);
  SetWindowPos(window, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring userDataFolder() {
  wchar_t* base = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base)) && base != nullptr) {
    folder = std::wstring(base) + L"\\orvane-gui\\WebView2";
  }
  CoTaskMemFree(base);
  return folder;
}

// The window cannot show the page: the reason goes back to RunWindow, which
// returns it once the window is gone.
HRESULT failStart(Host* host, std::string error) {
  host->error = std::move(error);
  DestroyWindow(host->window);
  return S_OK;
}

// Keeps the object that a step of the start created (one reference, released
// with the host); false when the step failed, and the window then closes.
template <typename T>
bool keepCreated(Host* host, HRESULT result, T* created, T*& slot, const char* step) {
  if (FAILED(result) || created == nullptr) {
    failStart(host, hresultText(step, result));
    return false;
  }
  created->AddRef();
  slot = created;
  return true;
}

HRESULT onController(Host* host, HRESULT result, ICoreWebView2Controller* controller) {
  if (!keepCreated(host, result, controller, host->controller, "creating the web view")) return S_OK;
  controller->get_CoreWebView2(&host->view);
  if (host->view == nullptr) {
    return failStart(host, "creating the web view: no view");
  }
  fitWebView(host);

  EventRegistrationToken token{};
  auto* served = new WebResourceRequested([host](ICoreWebView2*,
                                                 ICoreWebView2WebResourceRequestedEventArgs* args) {
    ICoreWebView2WebResourceRequest* request = nullptr;
    if (FAILED(args->get_Request(&request)) || request == nullptr) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    request->Release();
    std::string url = uri != nullptr ? text::Narrow(uri) : std::string();
    CoTaskMemFree(uri);
    auto answer = wv::Serve(*host->options->files, url);
    if (!answer) return S_OK;
    std::string_view body = answer->Body();
    IStream* stream =
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
    ICoreWebView2WebResourceResponse* response = nullptr;
    host->environment->CreateWebResourceResponse(stream, answer->status, text::Widen(answer->reason).c_str(),
                                                 text::Widen(answer->headers).c_str(), &response);
    if (response != nullptr) {
      args->put_Response(response);
      response->Release();
    }
    if (stream != nullptr) stream->Release();
    return S_OK;
  });
  host->view->add_WebResourceRequested(served, &token);
  served->Release();

  ComPort port(host->view, controller);
  bool development = false;
#ifdef ORVANE_DEV_WINDOW
  development = true;
#endif
  wv::ConfigureWebView(port, development, host->options->openInspector);
  return S_OK;
}

HRESULT onEnvironment(Host* host, HRESULT result, ICoreWebView2Environment* environment) {
  if (!keepCreated(host, result, environment, host->environment, "starting the WebView2 runtime"))
    return S_OK;
  auto* completed = new ControllerCompleted(
      [host](HRESULT r, ICoreWebView2Controller* c) { return onController(host, r, c); });
  HRESULT hr = environment->CreateCoreWebView2Controller(host->window, completed);
  completed->Release();
  if (FAILED(hr)) return failStart(host, hresultText("creating the web view", hr));
  return S_OK;
}

// Asks whether to open the download page; opens it in the user's browser.
void offerRuntimeDownload() {
  std::wstring text = text::Widen(wv::kMissingRuntimeText);
  std::wstring title = text::Widen(wv::kMissingRuntimeTitle);
  int answer =
      MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND);
  if (answer == IDYES) {
    ShellExecuteW(nullptr, L"open", text::Widen(wv::kRuntimeDownloadPage).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }
}

}  // namespace

text::Status RunWindow(const WindowOptions& options) {
  if (!options.files) return text::Fail("no front-end files to show");

  std::optional<RuntimeLocation> runtime = FindWebViewRuntime();
  CreateEnvironmentFn create = runtime ? LoadWebViewRuntime(*runtime) : nullptr;
  if (create == nullptr) {
    offerRuntimeDownload();
    return text::Fail(std::string(wv::kRuntimeMissingError));
  }

  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return text::Fail(hresultText("CoInitializeEx", com));

  HINSTANCE instance = GetModuleHandleW(nullptr);
  Host host;
  host.options = &options;
  const Rgba& bg = options.background;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = CreateSolidBrush(RGB(bg.r, bg.g, bg.b));
  wc.lpszClassName = L"OrvaneControlPanel";
  if (RegisterClassExW(&wc) == 0)
    return text::Fail("RegisterClassEx: " + text::SystemErrorText(GetLastError()));

  const DWORD style = WS_OVERLAPPEDWINDOW;
  std::wstring title = text::Widen(options.title);
  host.window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, &host);
  if (host.window == nullptr) return text::Fail("CreateWindowEx: " + text::SystemErrorText(GetLastError()));
  placeWindow(host.window, options, style);
  ShowWindow(host.window, SW_SHOWNORMAL);
  UpdateWindow(host.window);

  std::wstring dataFolder = userDataFolder();
  auto* completed = new EnvironmentCompleted(
      [&host](HRESULT r, ICoreWebView2Environment* e) { return onEnvironment(&host, r, e); });
  HRESULT hr = create(true, 0, dataFolder.empty() ? nullptr : dataFolder.c_str(), nullptr,
                      static_cast<IUnknown*>(completed));
  completed->Release();
  if (FAILED(hr)) {
    DestroyWindow(host.window);
    return text::Fail(hresultText("starting the WebView2 runtime", hr));
  }
  if (options.onStartup) options.onStartup(host.window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The process ends right after this: the COM objects go with it.
  if (host.error) return text::Fail(std::move(*host.error));
  return {};
}

}  // namespace orvane::window
