// The event-args objects the stand-in hands to the host's handlers, and the
// deferral some of them give out. What the host sets on them is read back by
// the commands (commands.cpp) and recorded as the event's result.
#pragma once

#include "standin.h"

namespace standin {

// A getter that records its call.
#define STANDIN_GETTER(object, type, name, expression)         \
  HRESULT STDMETHODCALLTYPE get_##name(type* value) override { \
    Log("call " object ".get_" #name);                         \
    if (value == nullptr) return E_POINTER;                    \
    *value = expression;                                       \
    return S_OK;                                               \
  }
// The copy is made after the getter's null check, so a refused call allocates nothing, and each
// successful call gives the host a buffer of its own to free. The text is evaluated anew on every
// call, so the host sees the field's current value.
#define STANDIN_STRING_GETTER(object, name, text) STANDIN_GETTER(object, LPWSTR, name, CoString(text))

// The end of an event: right after the handlers return, or when the
// deferral a handler took is completed.
class Completion {
 public:
  // Runs at most once, when the event ends. Set it before HandlersReturned: finish sets finished_
  // even when this is empty, so a function stored after that would never run. It is not cleared
  // after the call, so whatever it captures lives as long as the Completion does.
  std::function<void()> then;
  // One flag, not a count: if the host takes two deferrals, the first Complete ends the wait and
  // the second finds the flag clear and changes nothing.
  void Defer() { deferred_ = true; }
  // After the handlers ran: finishes now unless a deferral is outstanding.
  void HandlersReturned() {
    // Recorded before the test below, so that a later Complete knows it has to finish the event
    // itself. If the host already completed its deferral inside the handler, deferred_ is false
    // again by now and the event finishes here.
    returned_ = true;
    if (!deferred_) finish();
  }

 private:
  void finish() {
    if (finished_) return;
    // Set before then runs, so that a call back into finish from inside it returns at once instead
    // of running it a second time.
    finished_ = true;
    if (then) then();
  }
  // Plain bools without a lock, so the handlers, Complete and HandlersReturned must run on one
  // thread. For a deferral completed late the order is: deferred_ true, returned_ true, deferred_
  // false, finished_ true.
  bool returned_ = false, deferred_ = false, finished_ = false;
  // Complete reads and clears the private flags and calls finish itself.
  friend class DeferralObject;
};

// Handed out by GetDeferral with the one reference an Object starts with, which the host must
// release. It shares the Completion with the args object, so Complete still works after the host
// has let go of the args. Dropping the last reference does not end the event; only Complete does.
class DeferralObject final : public Object<ICoreWebView2Deferral> {
 public:
  // The event name is kept as a bare pointer, so it must outlive this object; STANDIN_DEFERRAL
  // passes a string literal.
  DeferralObject(const char* event, std::shared_ptr<Completion> completion)
      : Object("Deferral", {{&IID_ICoreWebView2Deferral, "ICoreWebView2Deferral"}}),
        event_(event),
        completion_(std::move(completion)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    Log("call Deferral.Complete %s", event_);
    if (!completion_->deferred_) return S_OK;
    completion_->deferred_ = false;
    // While the handlers are still running, Complete only clears the flag. Finishing here would
    // run then before the remaining handlers were called, so HandlersReturned does it instead.
    if (completion_->returned_) completion_->finish();
    return S_OK;
  }

 private:
  const char* event_;
  std::shared_ptr<Completion> completion_;
};

// Every args object that can be deferred holds its completion this way.
#define STANDIN_DEFERRAL(event)                                                      \
  std::shared_ptr<Completion> completion = std::make_shared<Completion>();           \
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { \
    Log("call " event "EventArgs.GetDeferral");                                      \
    if (deferral == nullptr) return E_POINTER;                                       \
    completion->Defer();                                                             \
    *deferral = new DeferralObject(event, completion);                               \
    return S_OK;                                                                     \
  }

// Carries a request to the host and the host's answer back. response_ is null until put_Response
// is called, so a null at the end of the event means that no answer was set.
class WebResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // The request must not be null: get_Request calls AddRef on it without a test.
  WebResourceRequestedArgs(ComPtr<ICoreWebView2WebResourceRequest> request,
                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object("WebResourceRequestedEventArgs", {{&IID_ICoreWebView2WebResourceRequestedEventArgs,
                                                  "ICoreWebView2WebResourceRequestedEventArgs"}}),
        request_(std::move(request)),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    Log("call WebResourceRequestedEventArgs.get_Request");
    if (request == nullptr) return E_POINTER;
    *request = request_.Get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    Log("call WebResourceRequestedEventArgs.get_Response");
    if (response == nullptr) return E_POINTER;
    *response = response_.Get();
    // Null is an ordinary result here, returned with S_OK, because no answer may have been set
    // yet. A pointer that is handed out carries its own reference, which the host releases.
    if (*response != nullptr) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    Log("call WebResourceRequestedEventArgs.put_Response");
    // The ComPtr takes its own reference and drops the one to an earlier response, so the last
    // answer wins and a null withdraws it.
    response_ = response;
    return S_OK;
  }
  // The host may answer after its handler has returned, so response_ is settled only when the
  // completion runs then, not when the handlers return.
  STANDIN_DEFERRAL("WebResourceRequested")
  STANDIN_GETTER("WebResourceRequestedEventArgs", COREWEBVIEW2_WEB_RESOURCE_CONTEXT, ResourceContext,
                 context_)

  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// Both interfaces are listed so that each can be refused by name: with the newer one in
// ORVANE_STANDIN_WITHOUT, a query for it gets E_NOINTERFACE while the older one is still answered.
// There is no deferral here, so the host has to set its result before its handler returns.
class AcceleratorKeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs2> {
 public:
  AcceleratorKeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, INT lParam,
                     COREWEBVIEW2_PHYSICAL_KEY_STATUS status)
      : Object("AcceleratorKeyPressedEventArgs", {{&IID_ICoreWebView2AcceleratorKeyPressedEventArgs,
                                                   "ICoreWebView2AcceleratorKeyPressedEventArgs"},
                                                  {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs2,
                                                   "ICoreWebView2AcceleratorKeyPressedEventArgs2"}}),
        kind_(kind),
        key_(key),
        lParam_(lParam),
        status_(status) {}
  // The four values read through STANDIN_GETTER are fixed at construction. The two properties
  // after them are the host's to set; left alone, they say that the key was not handled and that
  // the browser's own accelerator stays enabled.
  STANDIN_GETTER("AcceleratorKeyPressedEventArgs", COREWEBVIEW2_KEY_EVENT_KIND, KeyEventKind, kind_)
  STANDIN_GETTER("AcceleratorKeyPressedEventArgs", UINT, VirtualKey, key_)
  STANDIN_GETTER("AcceleratorKeyPressedEventArgs", INT, KeyEventLParam, lParam_)
  STANDIN_GETTER("AcceleratorKeyPressedEventArgs", COREWEBVIEW2_PHYSICAL_KEY_STATUS, PhysicalKeyStatus,
                 status_)
  STANDIN_PROPERTY("AcceleratorKeyPressedEventArgs", BOOL, "%d", Handled, FALSE)
  STANDIN_PROPERTY("AcceleratorKeyPressedEventArgs2", BOOL, "%d", IsBrowserAcceleratorKeyEnabled, TRUE)

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT key_;
  INT lParam_;
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status_;
};

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  // The headers must not be null, since get_RequestHeaders calls AddRef on them without a test.
  NavigationStartingArgs(std::wstring uri, BOOL userInitiated, UINT64 id,
                         ComPtr<ICoreWebView2HttpRequestHeaders> headers)
      : Object("NavigationStartingEventArgs",
               {{&IID_ICoreWebView2NavigationStartingEventArgs, "ICoreWebView2NavigationStartingEventArgs"}}),
        uri_(std::move(uri)),
        userInitiated_(userInitiated),
        id_(id),
        headers_(std::move(headers)) {}
  STANDIN_STRING_GETTER("NavigationStartingEventArgs", Uri, uri_)
  STANDIN_GETTER("NavigationStartingEventArgs", BOOL, IsUserInitiated, userInitiated_)
  STANDIN_GETTER("NavigationStartingEventArgs", BOOL, IsRedirected, FALSE)
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    Log("call NavigationStartingEventArgs.get_RequestHeaders");
    if (headers == nullptr) return E_POINTER;
    *headers = headers_.Get();
    (*headers)->AddRef();
    return S_OK;
  }
  // Declares the public field Cancel_, FALSE until the host objects. put_Cancel(TRUE) logs "call
  // NavigationStartingEventArgs.put_Cancel 1"; reading the property back logs nothing, unlike the
  // STANDIN_GETTER values.
  STANDIN_PROPERTY("NavigationStartingEventArgs", BOOL, "%d", Cancel, FALSE)
  STANDIN_GETTER("NavigationStartingEventArgs", UINT64, NavigationId, id_)

 private:
  std::wstring uri_;
  BOOL userInitiated_;
  // The host matches a start with its completion by this number, so both args objects of one
  // navigation need the same id.
  UINT64 id_;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers_;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit NavigationCompletedArgs(UINT64 id)
      : Object("NavigationCompletedEventArgs", {{&IID_ICoreWebView2NavigationCompletedEventArgs,
                                                 "ICoreWebView2NavigationCompletedEventArgs"}}),
        id_(id) {}
  // Success and the error status are constants, so this class can only report a navigation that
  // worked; a failed one would need further constructor parameters.
  STANDIN_GETTER("NavigationCompletedEventArgs", BOOL, IsSuccess, TRUE)
  STANDIN_GETTER("NavigationCompletedEventArgs", COREWEBVIEW2_WEB_ERROR_STATUS, WebErrorStatus,
                 COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN)
  STANDIN_GETTER("NavigationCompletedEventArgs", UINT64, NavigationId, id_)

 private:
  UINT64 id_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri)
      : Object("NewWindowRequestedEventArgs",
               {{&IID_ICoreWebView2NewWindowRequestedEventArgs, "ICoreWebView2NewWindowRequestedEventArgs"}}),
        uri_(std::move(uri)) {}
  STANDIN_STRING_GETTER("NewWindowRequestedEventArgs", Uri, uri_)
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override {
    // Pointer values differ from run to run, so the log only tells a view (1) from null (0).
    Log("call NewWindowRequestedEventArgs.put_NewWindow %d", view != nullptr ? 1 : 0);
    newWindow_ = view;
    return S_OK;
  }
  // Writes no log line on a call. Until a view is put, the host gets null with S_OK.
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override {
    if (view == nullptr) return E_POINTER;
    *view = newWindow_.Get();
    if (*view != nullptr) (*view)->AddRef();
    return S_OK;
  }
  // Independent of newWindow_: setting one leaves the other as it was, so whoever reads the result
  // has to look at both.
  STANDIN_PROPERTY("NewWindowRequestedEventArgs", BOOL, "%d", Handled, FALSE)
  STANDIN_GETTER("NewWindowRequestedEventArgs", BOOL, IsUserInitiated, TRUE)
  STANDIN_DEFERRAL("NewWindowRequested")
  STANDIN_NOT_IMPLEMENTED(get_WindowFeatures, ICoreWebView2WindowFeatures**)

  std::wstring uri_;
  ComPtr<ICoreWebView2> newWindow_;
};

class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs2> {
 public:
  // The answer is kept in State_, which stays at the default state when the host decides nothing.
  // It is logged as its enum number: allowing the request logs "put_State 1".
  PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : Object("PermissionRequestedEventArgs",
               {{&IID_ICoreWebView2PermissionRequestedEventArgs, "ICoreWebView2PermissionRequestedEventArgs"},
                {&IID_ICoreWebView2PermissionRequestedEventArgs2,
                 "ICoreWebView2PermissionRequestedEventArgs2"}}),
        uri_(std::move(uri)),
        kind_(kind) {}
  STANDIN_STRING_GETTER("PermissionRequestedEventArgs", Uri, uri_)
  STANDIN_GETTER("PermissionRequestedEventArgs", COREWEBVIEW2_PERMISSION_KIND, PermissionKind, kind_)
  STANDIN_GETTER("PermissionRequestedEventArgs", BOOL, IsUserInitiated, FALSE)
  STANDIN_PROPERTY("PermissionRequestedEventArgs", COREWEBVIEW2_PERMISSION_STATE, "%d", State,
                   COREWEBVIEW2_PERMISSION_STATE_DEFAULT)
  STANDIN_DEFERRAL("PermissionRequested")
  STANDIN_PROPERTY("PermissionRequestedEventArgs2", BOOL, "%d", Handled, FALSE)

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
};

class DownloadOperationObject final : public Object<ICoreWebView2DownloadOperation> {
 public:
  DownloadOperationObject(std::wstring uri, std::wstring path)
      : Object("DownloadOperation",
               {{&IID_ICoreWebView2DownloadOperation, "ICoreWebView2DownloadOperation"}}),
        uri_(std::move(uri)),
        path_(std::move(path)) {}
  // Handlers for these three events are kept in this object's own events_, not in the Session's,
  // so they must be raised through events() of the same operation.
  STANDIN_EVENT(BytesReceivedChanged, ICoreWebView2BytesReceivedChangedEventHandler)
  STANDIN_EVENT(EstimatedEndTimeChanged, ICoreWebView2EstimatedEndTimeChangedEventHandler)
  STANDIN_EVENT(StateChanged, ICoreWebView2StateChangedEventHandler)
  STANDIN_STRING_GETTER("DownloadOperation", Uri, uri_)
  STANDIN_STRING_GETTER("DownloadOperation", ContentDisposition, L"attachment")
  STANDIN_STRING_GETTER("DownloadOperation", MimeType, L"text/plain")
  STANDIN_GETTER("DownloadOperation", INT64, TotalBytesToReceive, 0)
  STANDIN_GETTER("DownloadOperation", INT64, BytesReceived, 0)
  STANDIN_STRING_GETTER("DownloadOperation", EstimatedEndTime, L"")
  STANDIN_STRING_GETTER("DownloadOperation", ResultFilePath, path_)
  STANDIN_GETTER("DownloadOperation", COREWEBVIEW2_DOWNLOAD_STATE, State, state_)
  STANDIN_GETTER("DownloadOperation", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON, InterruptReason,
                 COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE)
  HRESULT STDMETHODCALLTYPE Cancel() override {
    Log("call DownloadOperation.Cancel");
    // Only the stored state changes; the StateChanged handlers are not called from here.
    state_ = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(Pause)
  STANDIN_NOT_IMPLEMENTED(Resume)
  STANDIN_GETTER("DownloadOperation", BOOL, CanResume, FALSE)

  std::wstring uri_, path_;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  Events& events() { return events_; }
  Events events_;
};

class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  // The operation must not be null. It is held by its concrete type, which keeps its state_, path_
  // and events() reachable without a cast.
  DownloadStartingArgs(ComPtr<DownloadOperationObject> operation, std::wstring path)
      : Object("DownloadStartingEventArgs",
               {{&IID_ICoreWebView2DownloadStartingEventArgs, "ICoreWebView2DownloadStartingEventArgs"}}),
        operation_(std::move(operation)),
        path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    Log("call DownloadStartingEventArgs.get_DownloadOperation");
    if (operation == nullptr) return E_POINTER;
    *operation = operation_.Get();
    (*operation)->AddRef();
    return S_OK;
  }
  STANDIN_PROPERTY("DownloadStartingEventArgs", BOOL, "%d", Cancel, FALSE)
  STANDIN_STRING_GETTER("DownloadStartingEventArgs", ResultFilePath, path_)
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    Log("call DownloadStartingEventArgs.put_ResultFilePath %s", Utf8(path).c_str());
    if (path == nullptr) return E_INVALIDARG;
    // Copied, because the string belongs to the host. Only this object's path changes: the
    // operation's ResultFilePath still gives its own path_.
    path_ = path;
    return S_OK;
  }
  STANDIN_PROPERTY("DownloadStartingEventArgs", BOOL, "%d", Handled, FALSE)
  STANDIN_DEFERRAL("DownloadStarting")

  ComPtr<DownloadOperationObject> operation_;
  std::wstring path_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs2> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object("ProcessFailedEventArgs",
               {{&IID_ICoreWebView2ProcessFailedEventArgs, "ICoreWebView2ProcessFailedEventArgs"},
                {&IID_ICoreWebView2ProcessFailedEventArgs2, "ICoreWebView2ProcessFailedEventArgs2"}}),
        kind_(kind) {}
  // Only the kind varies between failures: whichever is passed, the reason is a crash and the exit
  // code is -1.
  STANDIN_GETTER("ProcessFailedEventArgs", COREWEBVIEW2_PROCESS_FAILED_KIND, ProcessFailedKind, kind_)
  STANDIN_GETTER("ProcessFailedEventArgs2", COREWEBVIEW2_PROCESS_FAILED_REASON, Reason,
                 COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED)
  STANDIN_GETTER("ProcessFailedEventArgs2", int, ExitCode, -1)
  STANDIN_STRING_GETTER("ProcessFailedEventArgs2", ProcessDescription, L"")
  STANDIN_NOT_IMPLEMENTED(get_FrameInfosForFailedProcess, ICoreWebView2FrameInfoCollection**)

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace standin
