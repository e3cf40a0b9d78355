// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the
// window test under wine64 (tests/windows/window.test.sh). It implements the
// runtime's side of the released interfaces: it hands the host an
// environment, a controller, a web view and its settings, records every call
// the host makes, and raises the web view's events as a test script asks.
// A test fixture only: never installed, never shipped.
//
// The environment variables, commands and log lines are listed in
// README.md beside this file.
#pragma once

#include <windows.h>
// after windows.h
#include <WebView2.h>
#include <wrl/client.h>

#include <cstdarg>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace standin {

using Microsoft::WRL::ComPtr;

// ---- the record ---------------------------------------------------------------

// Appends one line to the log (ORVANE_STANDIN_LOG), printf-style.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Utf8(const wchar_t* text);
std::wstring Wide(const std::string& text);
// A copy for an [out] string parameter (freed by the caller with CoTaskMemFree).
LPWSTR CoString(const std::wstring& text);
// Writes bytes beside the log; returns the file's name (without folder).
std::string SaveBody(const std::string& bytes);

// ---- what the test asks for (environment variables) ---------------------------

struct Config {
  std::wstring log;       // ORVANE_STANDIN_LOG
  std::wstring commands;  // ORVANE_STANDIN_COMMANDS
  std::string failStep;   // ORVANE_STANDIN_FAIL=<step>:<hresult>
  HRESULT failResult = S_OK;
  std::vector<std::string> without;  // ORVANE_STANDIN_WITHOUT (interface names)

  // The hresult for a step the test fails, or S_OK.
  HRESULT FailureFor(const char* step) const { return failStep == step ? failResult : S_OK; }
  bool Has(const char* interfaceName) const;
};
const Config& Settings();
void LoadConfig();

// ---- COM objects ----------------------------------------------------------------

struct InterfaceEntry {
  const IID* iid;
  const char* name;
};

std::string IidText(REFIID iid);

// The IUnknown part of every stand-in object. Top is the most derived
// interface of a single-inheritance chain; `interfaces` lists it and its
// bases (IUnknown aside) by name, so an interface the test's "runtime" lacks
// (ORVANE_STANDIN_WITHOUT) is refused as an older runtime refuses it.
template <typename Top>
class Object : public Top {
 public:
  Object(const char* name, std::initializer_list<InterfaceEntry> interfaces)
      : name_(name), interfaces_(interfaces) {}
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<Top*>(this);
      AddRef();
      return S_OK;
    }
    for (const InterfaceEntry& entry : interfaces_) {
      if (!IsEqualIID(iid, *entry.iid)) continue;
      if (!Settings().Has(entry.name)) {
        Log("qi %s %s no", name_, entry.name);
        return E_NOINTERFACE;
      }
      Log("qi %s %s ok", name_, entry.name);
      *out = static_cast<Top*>(this);
      AddRef();
      return S_OK;
    }
    Log("qi %s %s no", name_, IidText(iid).c_str());
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }

 protected:
  HRESULT NotImplemented(const char* method) {
    Log("notimpl %s.%s", name_, method);
    return E_NOTIMPL;
  }
  const char* name_;

 private:
  std::vector<InterfaceEntry> interfaces_;
  LONG refs_ = 1;
};

// Creates an object with one reference, owned by the returned pointer.
template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
  ComPtr<T> object;
  object.Attach(new T(std::forward<Args>(args)...));
  return object;
}

// A method the host is not expected to call.
#define STANDIN_NOT_IMPLEMENTED(method, ...)               \
  HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { \
    return NotImplemented(#method);                        \
  }

// A property that only records what the host sets.
#define STANDIN_PROPERTY(iface, type, format, name, initial)              \
  type name##_ = initial;                                                 \
  HRESULT STDMETHODCALLTYPE get_##name(type* value) override {            \
    if (value == nullptr) return E_POINTER;                               \
    *value = name##_;                                                     \
    return S_OK;                                                          \
  }                                                                       \
  HRESULT STDMETHODCALLTYPE put_##name(type value) override {             \
    name##_ = value;                                                      \
    Log("call %s.put_" #name " " format, iface, static_cast<int>(value)); \
    return S_OK;                                                          \
  }

// ---- events -----------------------------------------------------------------------

// The handlers registered for each event of an object. Each handler is asked
// (QueryInterface) for its released interface before it is kept; one that
// refuses is recorded as a failure and never called.
class Events {
 public:
  HRESULT Add(const char* object, const char* event, REFIID iid, const char* handlerName, IUnknown* handler,
              EventRegistrationToken* token);
  HRESULT Remove(const char* object, const char* event, EventRegistrationToken token);
  size_t Count(const char* event) const;

  // Calls every handler of the event; returns how many there were.
  template <typename Handler, typename Sender, typename Args>
  size_t Raise(const char* event, Sender* sender, Args* args) {
    std::vector<Entry> entries = handlers_[event];  // a handler may remove itself
    for (Entry& entry : entries) {
      HRESULT hr = static_cast<Handler*>(entry.handler.Get())->Invoke(sender, args);
      if (FAILED(hr)) Log("handler-result %s 0x%08lX", event, static_cast<unsigned long>(hr));
    }
    return entries.size();
  }

 private:
  struct Entry {
    INT64 token;
    ComPtr<IUnknown> handler;
  };
  std::map<std::string, std::vector<Entry>> handlers_;
  INT64 next_ = 1;
};

// add_<event>/remove_<event> of an object with an `Events& events()` member.
#define STANDIN_EVENT(event, handler)                                                         \
  HRESULT STDMETHODCALLTYPE add_##event(handler* h, EventRegistrationToken* token) override { \
    return events().Add(name_, #event, IID_##handler, #handler, h, token);                    \
  }                                                                                           \
  HRESULT STDMETHODCALLTYPE remove_##event(EventRegistrationToken token) override {           \
    return events().Remove(name_, #event, token);                                             \
  }

// ---- the runtime's state --------------------------------------------------------

// One environment and what was created from it. A browser-process failure
// ends it (`dead`); the host then has to start a new one.
struct Session {
  int generation = 0;
  bool dead = false;
  HWND parent = nullptr;
  Events events;  // the web view's and the controller's events
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  ComPtr<ICoreWebView2Settings3> settings;  // the web view's, read back by the commands
  bool ready = false;                       // the controller exists and Navigate was called
};
// The current environment (null before the first call of the export).
std::shared_ptr<Session>& Current();

// Runs a task from the UI thread's message loop, as the runtime calls the
// host's handlers: never from inside the host's own call.
void Post(std::function<void()> task);
// Calls `tick` every 100 ms from the UI thread's message loop.
void StartTicks(void (*tick)());
// Starts reading the command file (ORVANE_STANDIN_COMMANDS) once the session
// is ready.
void StartCommands();

// Factories.
ComPtr<ICoreWebView2Environment> NewEnvironment(std::shared_ptr<Session> session);
ComPtr<ICoreWebView2Controller> NewController(std::shared_ptr<Session> session);
ComPtr<ICoreWebView2> NewWebView(std::shared_ptr<Session> session);
ComPtr<ICoreWebView2WebResourceResponse> NewResponse(IStream* content, int status, LPCWSTR reason,
                                                     LPCWSTR headers);
// NavigationStarting, then NavigationCompleted unless the host cancelled it;
// returns whether it was cancelled.
bool RaiseNavigation(Session& session, const std::wstring& uri, bool userInitiated);

}  // namespace standin
