// WebView2 window host. The decisions (geometry, settings, keys, which URLs
// and permissions the page gets, recovery, answers to resource requests)
// live in webview_logic.cpp; this file carries them out through Win32 and
// the web view's COM interfaces.
//
// The installed runtime is found through the registry and its DLL is loaded
// directly, so the program ships no loader DLL. Without a runtime (or with
// one too old for this host) the user is asked, in a dialog, whether to open
// the official download page; nothing is downloaded or run by the program
// itself. Every other failure of the window ends in an error box as well as
// the "Error: " line, because a GUI program has no console.
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "text/wide_win.h"
#include "window/failure_notice.h"
#include "window/running_copy.h"
#include "window/webview_logic.h"
#include "window/webview_runtime_win.h"
#include "window/window_host.h"
#include "window/window_host_com_win.h"
#include "window/window_host_dialogs_win.h"
#include "window/window_host_save_win.h"

namespace orvane::window {

namespace {

namespace wv = webview;

#ifdef ORVANE_DEV_WINDOW
constexpr bool kDevelopment = true;
#else
constexpr bool kDevelopment = false;
#endif

// A function posted to the window's thread (lParam: std::function<void()>*).
constexpr UINT kRunTask = WM_APP + 1;

// On a runtime without the switch for the browser's keys, the browser's
// own commands are marked handled; every other key reaches the page.
void suppressBrowserCommands(ICoreWebView2Controller* controller) {
  auto handler = AcceleratorKeyPressed::Make(
      [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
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
  EventRegistrationToken token{};
  controller->add_AcceleratorKeyPressed(handler.Get(), &token);
}

// The web view's COM objects as the logic sees them.
class ComPort final : public wv::WebViewPort {
 public:
  ComPort(ICoreWebView2* view, ICoreWebView2Controller* controller) : view_(view), controller_(controller) {}

  bool ApplySettings(const wv::Settings& s) override {
    ComPtr<ICoreWebView2Settings> settings;
    HRESULT hr = view_->get_Settings(&settings);
    if (FAILED(hr) || !settings) {
      failure_ = FAILED(hr) ? hr : E_POINTER;
      return false;
    }
    settings->put_AreDefaultContextMenusEnabled(s.defaultContextMenus);
    settings->put_AreDevToolsEnabled(s.devTools);
    settings->put_IsStatusBarEnabled(s.statusBar);
    settings->put_IsZoomControlEnabled(s.zoomControl);
    settings->put_IsBuiltInErrorPageEnabled(s.builtInErrorPage);
    settings->put_AreHostObjectsAllowed(FALSE);  // the page gets no host objects
    if (!s.browserAcceleratorKeys) {
      if (auto settings3 = Query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3)) {
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      } else {
        suppressBrowserCommands(controller_);
      }
    }
    return true;
  }

  void AddResourceFilter(const std::string& pattern) override {
    view_->AddWebResourceRequestedFilter(text::Widen(pattern).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  void Navigate(const std::string& url) override { view_->Navigate(text::Widen(url).c_str()); }
  void OpenDevTools() override { view_->OpenDevToolsWindow(); }

  HRESULT failure() const { return failure_; }

 private:
  ICoreWebView2* view_;
  ICoreWebView2Controller* controller_;
  HRESULT failure_ = S_OK;
};

unsigned windowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr && window != nullptr) return getDpiForWindow(window);
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

// The frame around a client area at the window's dpi (Windows 10 1607 and
// later know the frame per dpi; older systems have one dpi anyway).
RECT frameFor(DWORD style, unsigned dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  auto adjustForDpi = reinterpret_cast<AdjustForDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT frame{0, 0, 0, 0};
  if (adjustForDpi != nullptr) {
    adjustForDpi(&frame, style, FALSE, 0, dpi);
  } else {
    AdjustWindowRectEx(&frame, style, FALSE, 0);
  }
  return frame;
}

// 1200x820 of client area at 96 dpi, scaled for the monitor's dpi, centred
// on the work area of the monitor the window opened on.
void placeWindow(HWND window, const WindowOptions& options, DWORD style) {
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  unsigned dpi = windowDpi(window);
  RECT frame = frameFor(style, dpi);
  wv::Rect extra{0, 0, frame.right - frame.left, frame.bottom - frame.top};
  wv::Rect work{info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left,
                info.rcWork.bottom - info.rcWork.top};
  wv::Rect r = wv::CentredWindow(options.width, options.height, dpi, extra, work);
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

HICON loadIcon(HINSTANCE instance, int widthMetric, int heightMetric) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                       GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric),
                                       LR_DEFAULTCOLOR));
}

wv::ProcessFailure failureOf(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return wv::ProcessFailure::BrowserExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return wv::ProcessFailure::RendererExited;
    default: return wv::ProcessFailure::Other;
  }
}

// The window, the runtime's objects and what happens to them.
class Host {
 public:
  Host(const WindowOptions& options, CreateEnvironmentFn create, std::string runtimeVersion)
      : options_(options), create_(create), runtimeVersion_(std::move(runtimeVersion)) {}

  text::Status Run();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

  HRESULT startRuntime();
  HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller);
  void addPageEvents();
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  ComPtr<ICoreWebView2WebResourceResponse> respond(const wv::Response& answer);
  HRESULT onProcessFailed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args);
  void recreate();

  // The window cannot show the page: the box, then the window closes and
  // RunWindow returns `error`. Posted, so that no dialog runs inside one of
  // the runtime's callbacks.
  void fail(std::string box, std::string error);
  void failWith(std::string error, std::function<void()> notice);
  void failStep(wv::StartStep step, HRESULT hr, const char* what);
  void post(std::function<void()> task);

  void fitView();
  void showView(bool visible);
  void focusView();

  const WindowOptions& options_;
  CreateEnvironmentFn create_;
  std::string runtimeVersion_;
  std::wstring dataFolder_;
  HWND window_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  bool viewVisible_ = true;
  int recreated_ = 0;
  std::optional<std::string> error_;
};

LRESULT CALLBACK Host::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Host*>(create->lpCreateParams)->window_ = window;
  }
  auto* host = reinterpret_cast<Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (host == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return host->handle(message, wParam, lParam);
}

LRESULT Host::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      // A hidden view is throttled by the runtime: hidden while minimised.
      if (wParam == SIZE_MINIMIZED) {
        showView(false);
      } else {
        showView(true);
        fitView();
      }
      return 0;
    case WM_MOVE:
      // The view places its own pop-ups (IME candidates, selects) on screen.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_ACTIVATE: {
      // The frame takes the focus first (DefWindowProc), then the page gets it.
      LRESULT r = DefWindowProcW(window_, message, wParam, lParam);
      if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) focusView();
      return r;
    }
    case WM_SETFOCUS: focusView(); return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case kRunTask: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
      try {
        (*task)();
      } catch (...) {
        // A task that failed leaves the window as it is.
      }
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void Host::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  if (window_ == nullptr || !PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(boxed)))
    delete boxed;
}

void Host::fail(std::string box, std::string error) {
  failWith(std::move(error), [box = std::move(box)] { ShowFailureNotice(box); });
}

void Host::failWith(std::string error, std::function<void()> notice) {
  if (error_) return;  // the first failure is the one reported
  error_ = std::move(error);
  post([this, notice = std::move(notice)] {
    notice();
    DestroyWindow(window_);
  });
}

void Host::failStep(wv::StartStep step, HRESULT hr, const char* what) {
  fail(wv::StartFailedText(step, HresultDetail(hr)), HresultError(what, hr));
}

void Host::fitView() {
  if (!controller_) return;
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(client);
}

void Host::showView(bool visible) {
  if (!controller_ || visible == viewVisible_) return;
  viewVisible_ = visible;
  controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void Host::focusView() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

HRESULT Host::startRuntime() {
  auto completed = EnvironmentCompleted::Make(
      [this](HRESULT r, ICoreWebView2Environment* e) { return onEnvironment(r, e); });
  return create_(true, 0, dataFolder_.empty() ? nullptr : dataFolder_.c_str(), nullptr, completed.Get());
}

HRESULT Host::onEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    failStep(wv::StartStep::Environment, FAILED(result) ? result : E_POINTER,
             "starting the WebView2 runtime");
    return S_OK;
  }
  environment_ = environment;
  auto completed =
      ControllerCompleted::Make([this](HRESULT r, ICoreWebView2Controller* c) { return onController(r, c); });
  HRESULT hr = environment->CreateCoreWebView2Controller(window_, completed.Get());
  if (FAILED(hr)) failStep(wv::StartStep::Controller, hr, "creating the web view");
  return S_OK;
}

HRESULT Host::onController(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    failStep(wv::StartStep::Controller, FAILED(result) ? result : E_POINTER, "creating the web view");
    return S_OK;
  }
  // The oldest runtime this host takes: Controller2 (the background colour)
  // came with runtime 88, the engine the page is built for.
  auto controller2 = Query<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2);
  if (!controller2) {
    failWith(wv::OldRuntimeError(runtimeVersion_),
             [text = wv::OldRuntimeText(runtimeVersion_)] { OfferRuntimeDownload(text); });
    return S_OK;
  }
  controller_ = controller;
  viewVisible_ = true;
  // The window's colour until the page paints (no white flash). The runtime
  // takes only an opaque (alpha 255) or a transparent (0) colour.
  const Rgba& bg = options_.background;
  controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, bg.r, bg.g, bg.b});
  // A file dropped on the window would replace the page.
  if (auto controller4 = Query<ICoreWebView2Controller4>(controller, IID_ICoreWebView2Controller4)) {
    controller4->put_AllowExternalDrop(FALSE);
  }
  controller->get_CoreWebView2(&view_);
  if (!view_) {
    failStep(wv::StartStep::Controller, E_POINTER, "creating the web view");
    return S_OK;
  }
  fitView();
  if (IsIconic(window_)) showView(false);
  addPageEvents();
  InstallSaveHandling(view_.Get(), window_, [this](std::function<void()> task) { post(std::move(task)); });

  ComPort port(view_.Get(), controller);
  if (!wv::ConfigureWebView(port, kDevelopment, options_.openInspector)) {
    failStep(wv::StartStep::Settings, port.failure(), "setting up the web view");
    return S_OK;
  }
  // Keys go to the page from the start, not to the frame.
  focusView();
  return S_OK;
}

void Host::addPageEvents() {
  EventRegistrationToken token{};
  view_->add_WebResourceRequested(
      WebResourceRequested::Make([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return serve(args);
      }).Get(),
      &token);
  // The page stays the page: no navigation elsewhere (a dropped file, a
  // link), no new windows, no permissions for anything but the page.
  view_->add_NavigationStarting(
      NavigationStarting::Make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        if (!wv::IsPageUrl(text::Narrow(TakeString(uri)))) args->put_Cancel(TRUE);
        return S_OK;
      }).Get(),
      &token);
  view_->add_NewWindowRequested(
      NewWindowRequested::Make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        args->put_Handled(TRUE);  // handled, and no window given: nothing opens
        return S_OK;
      }).Get(),
      &token);
  view_->add_PermissionRequested(
      PermissionRequested::Make([](ICoreWebView2*,
                                   ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        if (wv::AnswerPermission(text::Narrow(TakeString(uri))) == wv::PermissionAnswer::Deny) {
          args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        }
        return S_OK;
      }).Get(),
      &token);
  view_->add_ProcessFailed(
      ProcessFailed::Make([this](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
        return onProcessFailed(sender, args);
      }).Get(),
      &token);
}

ComPtr<ICoreWebView2WebResourceResponse> Host::respond(const wv::Response& answer) {
  std::string_view body = answer.Body();
  ComPtr<IStream> stream;
  stream.Attach(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  environment_->CreateWebResourceResponse(stream.Get(), answer.status, text::Widen(answer.reason).c_str(),
                                          text::Widen(answer.headers).c_str(), &response);
  return response;
}

HRESULT Host::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  try {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    std::optional<wv::Response> answer = wv::Serve(*options_.files, text::Narrow(TakeString(uri)));
    if (!answer) return S_OK;
    response = respond(*answer);
  } catch (...) {
    // Whatever failed, the page gets an answer.
    response = respond(wv::InternalError());
  }
  if (response) args->put_Response(response.Get());
  return S_OK;
}

HRESULT Host::onProcessFailed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  switch (wv::RecoveryFor(failureOf(kind), recreated_)) {
    case wv::Recovery::None: break;
    case wv::Recovery::Reload: sender->Reload(); break;
    case wv::Recovery::Recreate: post([this] { recreate(); }); break;
    case wv::Recovery::GiveUp:
      fail(wv::StartFailedText(wv::StartStep::Recreate,
                               "浏览器进程已退出 " + std::to_string(recreated_ + 1) + " 次"),
           "the WebView2 runtime's browser process keeps exiting");
      break;
  }
  return S_OK;
}

// The runtime's browser process is gone and the view with it: a new
// environment and a new view in the same window.
void Host::recreate() {
  ++recreated_;
  if (controller_) controller_->Close();
  view_.Reset();
  controller_.Reset();
  environment_.Reset();
  HRESULT hr = startRuntime();
  if (FAILED(hr)) failStep(wv::StartStep::Environment, hr, "starting the WebView2 runtime again");
}

text::Status Host::Run() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const Rgba& bg = options_.background;
  const std::wstring className(kMainWindowClass);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hIcon = loadIcon(instance, SM_CXICON, SM_CYICON);
  wc.hIconSm = loadIcon(instance, SM_CXSMICON, SM_CYSMICON);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = CreateSolidBrush(RGB(bg.r, bg.g, bg.b));
  wc.lpszClassName = className.c_str();
  if (RegisterClassExW(&wc) == 0) {
    DWORD code = GetLastError();
    ShowFailureNotice(
        wv::StartFailedText(wv::StartStep::Controller, HresultDetail(HRESULT_FROM_WIN32(code))));
    return text::Fail("RegisterClassEx: " + text::SystemErrorText(code));
  }

  // The web view is a child window: the frame does not paint over it.
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  std::wstring title = text::Widen(options_.title);
  HWND window = CreateWindowExW(0, className.c_str(), title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (window == nullptr) {
    DWORD code = GetLastError();
    ShowFailureNotice(
        wv::StartFailedText(wv::StartStep::Controller, HresultDetail(HRESULT_FROM_WIN32(code))));
    return text::Fail("CreateWindowEx: " + text::SystemErrorText(code));
  }
  placeWindow(window_, options_, style);
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);

  dataFolder_ = userDataFolder();
  HRESULT hr = startRuntime();
  if (FAILED(hr)) {
    ShowFailureNotice(wv::StartFailedText(wv::StartStep::Environment, HresultDetail(hr)));
    DestroyWindow(window_);
    return text::Fail(HresultError("starting the WebView2 runtime", hr));
  }
  if (options_.onStartup) options_.onStartup(window_);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The process ends right after this: the COM objects go with it.
  if (error_) return text::Fail(std::move(*error_));
  return {};
}

}  // namespace

// Nothing from the environment may change how the release program's
// runtime starts (a remote-debugging port among them).
void DropWebEngineOverrides() {
  if (!kDevelopment) RemoveRuntimeOverrides();
}

text::Status RunWindow(const WindowOptions& options) {
  if (!options.files) return text::Fail("no front-end files to show");

  std::optional<RuntimeLocation> runtime = FindWebViewRuntime();
  if (!runtime) {
    OfferRuntimeDownload(wv::kMissingRuntimeText);
    return text::Fail(std::string(wv::kRuntimeMissingError));
  }
  auto loaded = LoadWebViewRuntime(*runtime);
  if (!loaded) {
    std::string system = text::SystemErrorText(loaded.error());
    std::string dll = text::Narrow(runtime->dll);
    ShowFailureNotice(wv::RuntimeLoadFailedText(
        runtime->version, dll,
        wv::ErrorDetail(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(loaded.error())), system)));
    return text::Fail("loading the WebView2 runtime " + dll + ": " + system);
  }

  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    ShowFailureNotice(wv::StartFailedText(wv::StartStep::Environment, HresultDetail(com)));
    return text::Fail(HresultError("CoInitializeEx", com));
  }
  Host host(options, *loaded, runtime->version);
  return host.Run();
}

}  // namespace orvane::window
