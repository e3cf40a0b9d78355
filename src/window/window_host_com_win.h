// COM plumbing of the WebView2 host: callback objects around functions, and
// QueryInterface into a smart pointer.
#pragma once

#include <windows.h>
// after windows.h
#include <WebView2.h>
#include <wrl/client.h>

#include <functional>
#include <string>
#include <utility>

namespace orvane::window {

using Microsoft::WRL::ComPtr;

// A callback object for one of the runtime's handler interfaces. The runtime
// asks for the interface by its released IID (the header's IID_* constant)
// before it calls or keeps the handler. No C++ exception leaves Invoke: the
// runtime's code cannot unwind one; an exception that escapes the function
// is answered with E_FAIL.
template <typename Interface, const IID& Iid, typename... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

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
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

  // A new handler, owned by the returned pointer.
  static ComPtr<Interface> Make(std::function<HRESULT(Args...)> fn) {
    ComPtr<Interface> handler;
    handler.Attach(new Handler(std::move(fn)));
    return handler;
  }

 private:
  ~Handler() = default;
  std::function<HRESULT(Args...)> fn_;
  LONG refs_ = 1;
};

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                     ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using AcceleratorKeyPressed = Handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
                                      IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
                                      ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using WebResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting =
    Handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using PermissionRequested =
    Handler<ICoreWebView2PermissionRequestedEventHandler, IID_ICoreWebView2PermissionRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
            ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using DownloadStarting =
    Handler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
            ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;
using DownloadStateChanged =
    Handler<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler,
            ICoreWebView2DownloadOperation*, IUnknown*>;

// The object's `T` interface (asked for by its IID), or null when the
// runtime does not have it.
template <typename T>
ComPtr<T> Query(IUnknown* object, const IID& iid) {
  ComPtr<T> out;
  if (object != nullptr &&
      FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf())))) {
    out.Reset();
  }
  return out;
}

// A string the runtime allocated (CoTaskMemAlloc), as UTF-16, freed here.
inline std::wstring TakeString(LPWSTR s) {
  std::wstring out = s != nullptr ? std::wstring(s) : std::wstring();
  CoTaskMemFree(s);
  return out;
}

}  // namespace orvane::window
