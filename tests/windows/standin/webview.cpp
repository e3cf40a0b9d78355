// The web view and its settings.
#include "standin.h"

namespace standin {

// One object answers for three interface versions. ICoreWebView2Settings3 inherits the two older
// ones, so a single class can implement them all, and the table given to Object pairs each IID
// with its interface name. A further version needs both a wider base class and its own row in that
// table. The switches start as TRUE, so a host that wants one off has to put FALSE itself.
class SettingsObject final : public Object<ICoreWebView2Settings3> {
 public:
  SettingsObject()
      : Object("Settings", {{&IID_ICoreWebView2Settings, "ICoreWebView2Settings"},
                            {&IID_ICoreWebView2Settings2, "ICoreWebView2Settings2"},
                            {&IID_ICoreWebView2Settings3, "ICoreWebView2Settings3"}}) {}

  // The runtime's defaults.
  STANDIN_PROPERTY("Settings", BOOL, "%d", IsScriptEnabled, TRUE)
  STANDIN_PROPERTY("Settings", BOOL, "%d", IsWebMessageEnabled, TRUE)
  STANDIN_PROPERTY("Settings", BOOL, "%d", AreDefaultScriptDialogsEnabled, TRUE)
  STANDIN_PROPERTY("Settings", BOOL, "%d", IsStatusBarEnabled, TRUE)
  STANDIN_PROPERTY("Settings", BOOL, "%d", AreDevToolsEnabled, TRUE)
  STANDIN_PROPERTY("Settings", BOOL, "%d", AreDefaultContextMenusEnabled, TRUE)
  STANDIN_PROPERTY("Settings", BOOL, "%d", AreHostObjectsAllowed, TRUE)
  STANDIN_PROPERTY("Settings", BOOL, "%d", IsZoomControlEnabled, TRUE)
  STANDIN_PROPERTY("Settings", BOOL, "%d", IsBuiltInErrorPageEnabled, TRUE)
  STANDIN_NOT_IMPLEMENTED(get_UserAgent, LPWSTR*)
  STANDIN_NOT_IMPLEMENTED(put_UserAgent, LPCWSTR)
  STANDIN_PROPERTY("Settings3", BOOL, "%d", AreBrowserAcceleratorKeysEnabled, TRUE)
};

// The view holds little of its own: the current address and a shared Session with the settings,
// the request filters, the event handlers and the ready and dead flags. Getters answer at once
// from that state, while page loads are put off through navigate. Several calls without any effect
// here still log themselves and return S_OK, so a host can go on as if they had worked.
class WebViewObject final : public Object<ICoreWebView2_4> {
 public:
  explicit WebViewObject(std::shared_ptr<Session> session)
      : Object("WebView", {{&IID_ICoreWebView2, "ICoreWebView2"},
                           {&IID_ICoreWebView2_2, "ICoreWebView2_2"},
                           {&IID_ICoreWebView2_3, "ICoreWebView2_3"},
                           {&IID_ICoreWebView2_4, "ICoreWebView2_4"}}),
        session_(std::move(session)) {
    // The settings are made with the view and kept in the session, so get_Settings hands out this
    // one object rather than a fresh one at its defaults. Building a second view on the same
    // session would replace them.
    session_->settings = Make<SettingsObject>();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    Log("call WebView.get_Settings");
    if (settings == nullptr) return E_POINTER;
    *settings = nullptr;
    // The out pointer is already null here, so a caller that gets the failure is not left with a
    // stale value. On success the AddRef below gives the caller a reference of its own to release,
    // apart from the one the session keeps.
    if (HRESULT hr = Settings().FailureFor("settings"); FAILED(hr)) return hr;
    *settings = session_->settings.Get();
    (*settings)->AddRef();
    return S_OK;
  }
  // The address changes as soon as Navigate accepts it, not when the page loads, so this can name
  // a page whose navigation is still queued.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (uri == nullptr) return E_POINTER;
    *uri = CoString(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    Log("call WebView.Navigate %s", Utf8(uri).c_str());
    // Both refusals come before source_ is assigned, so a failed call leaves the address as it was
    // and queues nothing.
    if (session_->dead) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (uri == nullptr) return E_INVALIDARG;
    source_ = uri;
    navigate(false);
    // The flag keeps the ready line to the first accepted Navigate. The load has only been queued
    // by then, so the line says that the host has asked for a page, not that the page has loaded.
    if (!session_->ready) {
      session_->ready = true;
      Log("ready");
    }
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(NavigateToString, LPCWSTR)
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  STANDIN_NOT_IMPLEMENTED(AddScriptToExecuteOnDocumentCreated, LPCWSTR,
                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  STANDIN_NOT_IMPLEMENTED(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                          ICoreWebView2CapturePreviewCompletedHandler*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    Log("call WebView.Reload");
    if (session_->dead) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // This queues the current address again, which is about:blank before any Navigate. The ready
    // flag is left alone, so an early Reload does not log the ready line.
    navigate(false);
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(PostWebMessageAsJson, LPCWSTR)
  STANDIN_NOT_IMPLEMENTED(PostWebMessageAsString, LPCWSTR)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  STANDIN_NOT_IMPLEMENTED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                          ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(get_BrowserProcessId, UINT32*)
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override { return no(can); }
  // No history is kept: both directions report FALSE, and GoBack and GoForward leave the address
  // alone and queue no navigation.
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override { return no(can); }
  HRESULT STDMETHODCALLTYPE GoBack() override {
    Log("call WebView.GoBack");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoForward() override {
    Log("call WebView.GoForward");
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(GetDevToolsProtocolEventReceiver, LPCWSTR,
                          ICoreWebView2DevToolsProtocolEventReceiver**)
  HRESULT STDMETHODCALLTYPE Stop() override {
    // A load that is already queued still runs after Stop, because the queued task checks only the
    // dead flag.
    Log("call WebView.Stop");
    return S_OK;
  }
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    // The title is fixed and does not follow source_, so it is the same before and after a
    // navigation.
    if (title == nullptr) return E_POINTER;
    *title = CoString(L"Orvane控制面板");
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  STANDIN_NOT_IMPLEMENTED(RemoveHostObjectFromScript, LPCWSTR)
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    Log("call WebView.OpenDevToolsWindow");
    return S_OK;
  }
  STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* full) override { return no(full); }
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    Log("call WebView.AddWebResourceRequestedFilter %s %d", Utf8(uri).c_str(), static_cast<int>(context));
    if (uri == nullptr) return E_INVALIDARG;
    // Entries keep the order of the calls, and the same address and context added twice gives two
    // entries.
    session_->filters.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    Log("call WebView.RemoveWebResourceRequestedFilter %s %d", Utf8(uri).c_str(), static_cast<int>(context));
    return S_OK;
  }
  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)

  // ICoreWebView2_2
  STANDIN_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
  STANDIN_NOT_IMPLEMENTED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
  STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  STANDIN_NOT_IMPLEMENTED(get_CookieManager, ICoreWebView2CookieManager**)
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override {
    Log("call WebView_2.get_Environment");
    if (environment == nullptr) return E_POINTER;
    *environment = session_->environment.Get();
    // A session without an environment gives a null pointer together with S_OK, so the caller has
    // to test the pointer as well as the result.
    if (*environment != nullptr) (*environment)->AddRef();
    return S_OK;
  }

  // ICoreWebView2_3
  STANDIN_NOT_IMPLEMENTED(TrySuspend, ICoreWebView2TrySuspendCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(Resume)
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) override { return no(suspended); }
  STANDIN_NOT_IMPLEMENTED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR,
                          COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND)
  STANDIN_NOT_IMPLEMENTED(ClearVirtualHostNameToFolderMapping, LPCWSTR)

  // ICoreWebView2_4
  STANDIN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)

 private:
  // The handlers live in the session, not in the view, so RaiseNavigation can reach them although
  // it is given only the session.
  Events& events() { return session_->events; }
  static HRESULT no(BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  // The page loads later, from the message loop, as in a browser.
  void navigate(bool userInitiated) {
    // The task takes its own copies and does not capture this, so it can still run after the view
    // has been released. The copied address matters too: after Navigate to A and then to B, the
    // first task still loads A although source_ already says B.
    std::shared_ptr<Session> session = session_;
    std::wstring uri = source_;
    // The callers tested the dead flag when they queued the load, but the session can die before
    // the task runs, so the task tests it again and then raises nothing.
    Post([session, uri, userInitiated]() {
      if (!session->dead) RaiseNavigation(*session, uri, userInitiated);
    });
  }

  std::shared_ptr<Session> session_;
  std::wstring source_ = L"about:blank";
};

// The caller gets the base interface and reaches the later versions through QueryInterface, by the
// IIDs listed in the constructor.
ComPtr<ICoreWebView2> NewWebView(std::shared_ptr<Session> session) {
  return Make<WebViewObject>(std::move(session));
}

}  // namespace standin
