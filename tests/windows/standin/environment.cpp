// The DLL's entry points and the environment object.
#include "standin.h"

namespace standin {

class EnvironmentObject final : public Object<ICoreWebView2Environment> {
 public:
  explicit EnvironmentObject(std::shared_ptr<Session> session)
      : Object("Environment", {{&IID_ICoreWebView2Environment, "ICoreWebView2Environment"}}),
        session_(std::move(session)) {}

  // Failures come in two stages. A dead session, a configured "controller-call" failure or a null
  // argument is returned at once and the handler is not called. A configured "controller" failure
  // lets this call succeed and reaches the host through the handler.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    Log("call Environment.CreateCoreWebView2Controller");
    if (session_->dead) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (HRESULT hr = Settings().FailureFor("controller-call"); FAILED(hr)) return hr;
    if (parent == nullptr || handler == nullptr) return E_INVALIDARG;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> asked;
    // Asking for the interface tests the host's handler, and the reference gained in asked keeps
    // it alive until the posted work runs.
    HRESULT hr = handler->QueryInterface(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                         reinterpret_cast<void**>(asked.GetAddressOf()));
    if (FAILED(hr) || asked == nullptr) {
      // A runtime cannot call a handler that does not answer for its
      // interface: the host waits for ever.
      Log("FAIL handler ICoreWebView2CreateCoreWebView2ControllerCompletedHandler refused hr=0x%08lX",
          static_cast<unsigned long>(hr));
      return S_OK;
    }
    Log("handler ICoreWebView2CreateCoreWebView2ControllerCompletedHandler ok");
    // The posted work captures the session and not this object, so it does not depend on the host
    // still holding the environment when it runs.
    std::shared_ptr<Session> session = session_;
    Post([session, asked, parent]() {
      HRESULT fail = Settings().FailureFor("controller");
      if (FAILED(fail)) {
        Log("event ControllerCompleted 0x%08lX", static_cast<unsigned long>(fail));
        asked->Invoke(fail, nullptr);
        Log("result ControllerCompleted");
        return;
      }
      // Parent and controller are stored before Invoke, because the host may use both from inside
      // its handler. The event and result lines enclose whatever the host logs or calls in
      // between.
      session->parent = parent;
      session->controller = NewController(session);
      Log("event ControllerCompleted 0x00000000");
      asked->Invoke(S_OK, session->controller.Get());
      Log("result ControllerCompleted");
    });
    return S_OK;
  }

  // Detach passes the new object's reference to the caller, who then owns it. A host that puts
  // this object into a WebResourceRequested event has it read back by request.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    Log("call Environment.CreateWebResourceResponse %d %s", status, Utf8(reason).c_str());
    if (response == nullptr) return E_POINTER;
    *response = NewResponse(content, status, reason, headers).Detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    Log("call Environment.get_BrowserVersionString");
    if (version == nullptr) return E_POINTER;
    *version = CoString(Wide(VersionOfThisRuntime()));
    return S_OK;
  }

  STANDIN_EVENT(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler)

  // The version folder this DLL was loaded from (...\<version>\EBWebView\x64\).
  static std::string VersionOfThisRuntime() {
    // An address inside the DLL is enough to find its module, so the function uses its own. The
    // reference count is left unchanged, so no FreeLibrary is owed.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&VersionOfThisRuntime), &self);
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring p(path, n);
    for (int up = 0; up < 3; ++up) p = p.substr(0, p.find_last_of(L'\\'));
    return Utf8(p.substr(p.find_last_of(L'\\') + 1).c_str());
  }

 private:
  Events& events() { return session_->events; }
  std::shared_ptr<Session> session_;
};

ComPtr<ICoreWebView2Environment> NewEnvironment(std::shared_ptr<Session> session) {
  return Make<EnvironmentObject>(std::move(session));
}

namespace {

// A refusal is logged as a failure but does not stop the environment from being created.
void logOptions(IUnknown* options) {
  ComPtr<ICoreWebView2EnvironmentOptions> asked;
  HRESULT hr = options->QueryInterface(IID_ICoreWebView2EnvironmentOptions,
                                       reinterpret_cast<void**>(asked.GetAddressOf()));
  if (FAILED(hr) || asked == nullptr) {
    Log("FAIL options refused ICoreWebView2EnvironmentOptions hr=0x%08lX", static_cast<unsigned long>(hr));
    return;
  }
  // Takes the getter as a member pointer, so the three options share one treatment: a failed call
  // or a null string is logged as "-". The string belongs to the caller and is freed here;
  // CoTaskMemFree accepts null.
  auto text = [&](HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    LPWSTR value = nullptr;
    std::string out = SUCCEEDED((asked.Get()->*get)(&value)) && value != nullptr ? Utf8(value) : "-";
    CoTaskMemFree(value);
    return out;
  };
  Log("options arguments=%s language=%s target=%s",
      text(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments).c_str(),
      text(&ICoreWebView2EnvironmentOptions::get_Language).c_str(),
      text(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion).c_str());
}

// Counts the sessions made in this process, the first being 1, so the log can tell them apart.
int generations = 0;

}  // namespace

}  // namespace standin

using namespace standin;

// The runtime's entry point, as the SDK's loader calls it: the environment
// arrives later through the handler, from the calling thread's message loop.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool checkRunningInstance, int runtimeType,
                                                PCWSTR userDataFolder, IUnknown* options, IUnknown* handler) {
  LoadConfig();
  Log("export CreateWebViewEnvironmentWithOptionsInternal check=%d type=%d folder=%s options=%d",
      checkRunningInstance ? 1 : 0, runtimeType,
      userDataFolder != nullptr ? Utf8(userDataFolder).c_str() : "-", options != nullptr ? 1 : 0);
  // A configured "create" failure is returned from the call itself, before the options and handler
  // are looked at.
  if (HRESULT hr = Settings().FailureFor("create"); FAILED(hr)) return hr;
  if (handler == nullptr) return E_POINTER;
  if (options != nullptr) logOptions(options);
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> asked;
  HRESULT hr = handler->QueryInterface(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                       reinterpret_cast<void**>(asked.GetAddressOf()));
  if (FAILED(hr) || asked == nullptr) {
    Log("FAIL handler ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler refused hr=0x%08lX",
        static_cast<unsigned long>(hr));
    // As with the controller, the call itself succeeds though the handler will not be called. No
    // session is made, and the current one stays alive.
    return S_OK;
  }
  Log("handler ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler ok");
  // The old session is marked dead before it is replaced, so objects the host still holds from it
  // fail where they check the flag. From here on, commands go to the new session.
  if (Current()) Current()->dead = true;
  auto session = std::make_shared<Session>();
  session->generation = ++generations;
  Current() = session;
  Log("generation %d", session->generation);
  // Posted so that the handler runs after this function has returned. The session is already
  // current by then, but its environment is set only here, and stays empty if the "environment"
  // step is configured to fail.
  Post([session, asked]() {
    HRESULT fail = Settings().FailureFor("environment");
    if (FAILED(fail)) {
      Log("event EnvironmentCompleted 0x%08lX", static_cast<unsigned long>(fail));
      asked->Invoke(fail, nullptr);
      Log("result EnvironmentCompleted");
      return;
    }
    session->environment = NewEnvironment(session);
    Log("event EnvironmentCompleted 0x00000000");
    asked->Invoke(S_OK, session->environment.Get());
    Log("result EnvironmentCompleted");
  });
  StartCommands();
  return S_OK;
}

// The configuration is read at attach because a "load" failure has to act before any export can be
// called: returning FALSE here makes LoadLibrary fail in the host.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    LoadConfig();
    if (Settings().failStep == "load") {
      Log("load refused");
      return FALSE;
    }
  }
  return TRUE;
}
