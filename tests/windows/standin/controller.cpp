// The controller: the web view's place in the host's window, its focus and
// its keys.
#include "standin.h"

namespace standin {

// One object answers for four versions of the controller interface. What the host sets is mostly
// stored for the getters and logged for the test; the view, the parent window and the registered
// handlers live in the shared session, where the script's commands find them.
class ControllerObject final : public Object<ICoreWebView2Controller4> {
 public:
  explicit ControllerObject(std::shared_ptr<Session> session)
      : Object("Controller", {{&IID_ICoreWebView2Controller, "ICoreWebView2Controller"},
                              {&IID_ICoreWebView2Controller2, "ICoreWebView2Controller2"},
                              {&IID_ICoreWebView2Controller3, "ICoreWebView2Controller3"},
                              {&IID_ICoreWebView2Controller4, "ICoreWebView2Controller4"}}),
        session_(std::move(session)) {
    // The view is made together with the controller, so it exists before get_CoreWebView2 can be
    // called. The member is used here because the parameter has been moved from and is empty.
    session_->view = NewWebView(session_);
  }

  // ICoreWebView2Controller
  STANDIN_PROPERTY("Controller", BOOL, "%d", IsVisible, TRUE)
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    Log("call Controller.put_Bounds %ld %ld %ld %ld", bounds.left, bounds.top, bounds.right, bounds.bottom);
    // The call is logged before this check, so the test also sees attempts on a dead session. Such
    // a call fails and leaves the old bounds in place.
    if (session_->dead) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    if (zoom == nullptr) return E_POINTER;
    *zoom = zoom_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    Log("call Controller.put_ZoomFactor %.3f", zoom);
    // The value is only stored: setting it raises no ZoomFactorChanged.
    zoom_ = zoom;
    return S_OK;
  }
  STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  STANDIN_NOT_IMPLEMENTED(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    Log("call Controller.MoveFocus %d", static_cast<int>(reason));
    // No focus is moved; the log line is the whole effect. A dead session answers with the same
    // error as put_Bounds.
    return session_->dead ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = session_->parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    Log("call Controller.put_ParentWindow");
    // Window commands of the script read the parent from the session, so they act on the new
    // window from now on.
    session_->parent = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    Log("call Controller.NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    Log("call Controller.Close");
    return S_OK;
  }
  // The caller gets a reference of its own and must release it, hence the AddRef; the session
  // keeps the one it holds.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    Log("call Controller.get_CoreWebView2");
    if (view == nullptr) return E_POINTER;
    *view = session_->view.Get();
    (*view)->AddRef();
    return S_OK;
  }

  // ICoreWebView2Controller2
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    if (color == nullptr) return E_POINTER;
    *color = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    // The four numbers are logged with alpha first, then red, green and blue.
    Log("call Controller2.put_DefaultBackgroundColor %d %d %d %d", color.A, color.R, color.G, color.B);
    background_ = color;
    return S_OK;
  }

  // ICoreWebView2Controller3
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override {
    if (scale == nullptr) return E_POINTER;
    *scale = scale_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
    Log("call Controller3.put_RasterizationScale %.3f", scale);
    // Stored as given: the bounds are not rescaled and no RasterizationScaleChanged is raised.
    scale_ = scale;
    return S_OK;
  }
  STANDIN_PROPERTY("Controller3", BOOL, "%d", ShouldDetectMonitorScaleChanges, TRUE)
  STANDIN_EVENT(RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler)
  STANDIN_PROPERTY("Controller3", COREWEBVIEW2_BOUNDS_MODE, "%d", BoundsMode,
                   COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS)

  // ICoreWebView2Controller4
  STANDIN_PROPERTY("Controller4", BOOL, "%d", AllowExternalDrop, TRUE)

 private:
  // Handlers are kept in the session and not in this object, so that key can raise
  // AcceleratorKeyPressed through session.events.
  Events& events() { return session_->events; }
  std::shared_ptr<Session> session_;
  // The values from here on are what the getters return until the host sets others: empty bounds,
  // no zoom or scaling, and opaque white.
  RECT bounds_{0, 0, 0, 0};
  double zoom_ = 1.0;
  double scale_ = 1.0;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

// Creating the controller also fills session->view, so a caller needs no separate step for the
// view.
ComPtr<ICoreWebView2Controller> NewController(std::shared_ptr<Session> session) {
  return Make<ControllerObject>(std::move(session));
}

}  // namespace standin
