// The test's script: lines of ORVANE_STANDIN_COMMANDS, read from the UI
// thread once the web view is ready, each raising one event (or one window
// action) and recording what the host's handlers made of it.
#include <deque>
#include <sstream>

#include "event_args.h"
#include "resources.h"

namespace standin {

namespace {

// ---- reading the command file ---------------------------------------------------

size_t consumed = 0;   // bytes of the file already taken
bool running = false;  // a command is running (a handler's modal loop may tick again)
bool waiting = false;  // a deferred event has not finished yet
// Holds whole lines not yet run, in file order: readNewLines appends at the back and tick takes
// from the front.
std::deque<std::string> queue;

// Reads the whole file anew each time and uses consumed to cut off what was queued before, so the
// file may only grow. With consumed at 10 and the last newline at offset 24, the 15 bytes from 10
// to 24 are taken and consumed becomes 25.
void readNewLines() {
  // Sharing write access lets the test keep the file open and append to it while it is being read
  // here.
  HANDLE file = CreateFileW(Settings().commands.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened yet is no error: nothing is queued and a later tick tries again.
  if (file == INVALID_HANDLE_VALUE) return;
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) all.append(buffer, got);
  CloseHandle(file);
  // Only whole lines: the test may be writing the rest.
  size_t end = all.rfind('\n');
  // There is no newline at all, or none beyond the part already taken. consumed stays as it is, so
  // a half-written line is read again from its start once its newline has arrived.
  if (end == std::string::npos || end + 1 <= consumed) return;
  std::stringstream lines(all.substr(consumed, end + 1 - consumed));
  consumed = end + 1;
  for (std::string line; std::getline(lines, line);) {
    // std::getline splits at the newline only, so a CRLF file leaves a carriage return that would
    // otherwise end up in the logged line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) queue.push_back(line);
  }
}

// ---- the events ------------------------------------------------------------------

// "*" in a filter matches any run of characters.
bool matches(const wchar_t* pattern, const wchar_t* text) {
  // Once the pattern is used up the text must be too, so a filter has to cover the whole URL: "a*"
  // matches "abc", "a" does not.
  if (*pattern == L'\0') return *text == L'\0';
  // The star matches nothing, or swallows one character and stays in place. For "*.js" on "a.js",
  // ".js" is tried against "a.js" and fails, then the star swallows the "a" and ".js" fits the
  // rest.
  if (*pattern == L'*') return matches(pattern + 1, text) || (*text != L'\0' && matches(pattern, text + 1));
  // Letters are compared without regard to case. The check for the end of the text comes first and
  // keeps text + 1 inside the string.
  return *text != L'\0' && towlower(*pattern) == towlower(*text) && matches(pattern + 1, text + 1);
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT contextOf(const std::string& url) {
  auto endsWith = [&](const char* suffix) {
    size_t n = strlen(suffix);
    return url.size() >= n && url.compare(url.size() - n, n, suffix) == 0;
  };
  if (endsWith(".html") || endsWith("/")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  if (endsWith(".js")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (endsWith(".css")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (endsWith(".woff2") || endsWith(".woff") || endsWith(".ttf"))
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
}

// Runs `then` when the event is over; later commands wait for it.
void whenFinished(Completion& completion, std::function<void()> then) {
  // Set before the event is raised, so that tick takes no further line if a handler keeps the
  // event open after Raise has returned.
  waiting = true;
  // waiting is cleared last, after `then` has logged its result, so the lines of a later command
  // cannot mix with those of this event.
  completion.then = [then = std::move(then)]() {
    then();
    waiting = false;
  };
}

// Raises the event only if a filter covers both the URL and its context and at least one handler
// is registered. Otherwise the result is logged as filtered, waiting stays false and the next
// queued command can run in the same tick.
void request(Session& session, const std::string& url) {
  std::wstring wide = Wide(url);
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = contextOf(url);
  bool filtered = false;
  // One fitting filter is enough. The loop only sets a flag, so several overlapping filters still
  // lead to a single event.
  for (const auto& [pattern, filterContext] : session.filters) {
    if (matches(pattern.c_str(), wide.c_str()) &&
        (filterContext == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filterContext == context)) {
      filtered = true;
    }
  }
  if (!filtered || session.events.Count("WebResourceRequested") == 0) {
    Log("result WebResourceRequested %s filtered", url.c_str());
    return;
  }
  // The callback is set up before Raise, so it is in place whenever the completion ends the event.
  // HandlersReturned comes after Raise, when the last handler has been called. newWindow,
  // permission and download keep the same order.
  auto args = Make<WebResourceRequestedArgs>(NewRequest(wide, L"GET"), context);
  whenFinished(*args->completion, [args, url]() {
    if (args->response_ == nullptr) {
      Log("result WebResourceRequested %s no-response", url.c_str());
      return;
    }
    std::optional<Answer> answer = ReadAnswer(args->response_.Get());
    if (!answer) {
      Log("FAIL WebResourceRequested %s: the response is not the runtime's own object", url.c_str());
      return;
    }
    Log("result WebResourceRequested %s status=%d reason=%s bytes=%lu body=%s content=%d", url.c_str(),
        answer->status, answer->reason.c_str(), static_cast<unsigned long>(answer->body.size()),
        SaveBody(answer->body).c_str(), answer->hasContent ? 1 : 0);
    for (const auto& [name, value] : answer->headers) {
      Log("header %s %s: %s", url.c_str(), name.c_str(), value.c_str());
    }
  });
  Log("event WebResourceRequested %s context=%d", url.c_str(), static_cast<int>(context));
  session.events.Raise<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequested",
                                                                      session.view.Get(), args.Get());
  args->completion->HandlersReturned();
}

// Decides the extended-key flag, bit 24 of a key message's lParam. The numpad Enter shares
// VK_RETURN with the main one, so the two cannot be told apart here and both give false.
bool isExtended(UINT key) {
  switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_INSERT:
    case VK_DELETE:
    case VK_RMENU:
    case VK_RCONTROL:
    case VK_DIVIDE: return true;
    default: return false;
  }
}

// key <vk> [ctrl] [alt] [shift] [altgr]: the modifier state is set for the
// UI thread first, so GetKeyState in the handler sees it as during a real
// key press.
void key(Session& session, std::istringstream& words) {
  std::string vkText, word;
  words >> vkText;
  // The key code is hexadecimal, with or without 0x: "key 74 ctrl" means 0x74, which is VK_F5, and
  // not decimal 74. The word must be present and be hex, since std::stoul throws otherwise.
  UINT vk = static_cast<UINT>(std::stoul(vkText, nullptr, 16));
  bool ctrl = false, alt = false, shift = false, altgr = false;
  // Modifiers may come in any order. An unknown one is logged as a failure and skipped, and the
  // key event is still raised with the rest.
  while (words >> word) {
    if (word == "ctrl")
      ctrl = true;
    else if (word == "alt")
      alt = true;
    else if (word == "shift")
      shift = true;
    else if (word == "altgr")
      altgr = true;
    else
      Log("FAIL key: unknown modifier %s", word.c_str());
  }
  BYTE saved[256], state[256];
  GetKeyboardState(saved);
  // Working on a copy of the real state keeps toggles such as Caps Lock as they are and leaves
  // saved untouched for the restore below.
  memcpy(state, saved, sizeof state);
  // A Ctrl or Alt key that happens to be held down on the test machine must not count as part of
  // the scripted key.
  for (int k : {VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU, VK_SHIFT, VK_LSHIFT})
    state[k] = 0;
  // The high bit, 0x80, marks a key as down. The general code and the left or right one are both
  // set, so a handler may ask for either.
  if (ctrl || altgr) state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;  // AltGr is left Ctrl + right Alt
  if (alt) state[VK_MENU] = state[VK_LMENU] = 0x80;
  if (altgr) state[VK_MENU] = state[VK_RMENU] = 0x80;
  if (shift) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
  state[vk] = 0x80;
  SetKeyboardState(state);

  bool menu = alt || altgr;
  bool control = ctrl || altgr;
  // As with real key messages, Alt without Ctrl makes a system key. AltGr sets both menu and
  // control and so gives an ordinary KEY_DOWN, just as ctrl with alt does.
  COREWEBVIEW2_KEY_EVENT_KIND kind =
      menu && !control ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
  UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  // Describes a first press: a repeat count of 1, not down before and not a release.
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{1, scan, isExtended(vk), menu, FALSE, FALSE};
  // Packs the same facts as a WM_KEYDOWN lParam: repeat count in the low bits, scan code from bit
  // 16, extended flag at bit 24, Alt flag at bit 29. VK_LEFT with scan code 0x4B and no Alt gives
  // 0x014B0001.
  INT lParam = static_cast<INT>(1 | (scan << 16) | (isExtended(vk) ? 1u << 24 : 0) | (menu ? 1u << 29 : 0));
  auto args = Make<AcceleratorKeyArgs>(kind, vk, lParam, status);
  std::string mods = std::string(ctrl ? "ctrl+" : "") + (alt ? "alt+" : "") + (altgr ? "altgr+" : "") +
                     (shift ? "shift+" : "");
  // Drops the plus sign left at the end, so "ctrl+shift+" is logged as "ctrl+shift".
  if (!mods.empty()) mods.pop_back();
  if (mods.empty()) mods = "none";
  Log("event AcceleratorKeyPressed vk=0x%02X mods=%s kind=%d", vk, mods.c_str(), static_cast<int>(kind));
  session.events.Raise<ICoreWebView2AcceleratorKeyPressedEventHandler>("AcceleratorKeyPressed",
                                                                       session.controller.Get(), args.Get());
  // The old state comes back only after all handlers have returned. This event has no completion:
  // its result is read from args right away and waiting is not touched.
  SetKeyboardState(saved);
  // What a runtime then does with the key: the page gets it unless it was
  // handled; the browser acts on its own shortcut keys only while they are on.
  BOOL browserKeys = TRUE;
  // The getter belongs to the third settings interface. In a run configured without that interface
  // the value stays TRUE, so the shortcut keys count as on.
  if (Settings().Has("ICoreWebView2Settings3"))
    session.settings->get_AreBrowserAcceleratorKeysEnabled(&browserKeys);
  bool handled = args->Handled_ != FALSE;
  // Two switches must both be on: the one for this single event and the one in the settings. The
  // value is logged independently of handled, so browserkeys=1 can stand beside handled=1.
  bool browserKey = args->IsBrowserAcceleratorKeyEnabled_ != FALSE && browserKeys != FALSE;
  Log("result AcceleratorKeyPressed vk=0x%02X mods=%s handled=%d page=%d browserkeys=%d", vk, mods.c_str(),
      handled ? 1 : 0, handled ? 0 : 1, browserKey ? 1 : 0);
}

// Reports what the handlers left in args: whether they claimed the event and whether they supplied
// a view of their own. No window is opened here in either case.
void newWindow(Session& session, const std::string& url) {
  auto args = Make<NewWindowArgs>(Wide(url));
  whenFinished(*args->completion, [args, url]() {
    Log("result NewWindowRequested %s handled=%d newwindow=%d", url.c_str(), args->Handled_ ? 1 : 0,
        args->newWindow_ != nullptr ? 1 : 0);
  });
  Log("event NewWindowRequested %s", url.c_str());
  session.events.Raise<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested", session.view.Get(),
                                                                    args.Get());
  args->completion->HandlersReturned();
}

// kind is the number of a COREWEBVIEW2_PERMISSION_KIND, cast without a range check. A script line
// that gives no number arrives as 0, the unknown kind.
void permission(Session& session, const std::string& url, int kind) {
  auto args = Make<PermissionArgs>(Wide(url), static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind));
  whenFinished(*args->completion, [args, url, kind]() {
    Log("result PermissionRequested %s kind=%d state=%d handled=%d", url.c_str(), kind,
        static_cast<int>(args->State_), args->Handled_ ? 1 : 0);
  });
  Log("event PermissionRequested %s kind=%d", url.c_str(), kind);
  session.events.Raise<ICoreWebView2PermissionRequestedEventHandler>("PermissionRequested",
                                                                     session.view.Get(), args.Get());
  args->completion->HandlersReturned();
}

// Plays out a whole download. DownloadStarting offers a path in the Downloads folder under a fixed
// name, whatever the URL; when the event is over, a small file is written to the path args holds
// by then and the operation is reported as completed.
void download(Session& session, const std::string& url) {
  wchar_t profile[MAX_PATH] = L"C:\\users\\Public";
  GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  std::wstring path = std::wstring(profile) + L"\\Downloads\\orvane.log";
  auto operation = Make<DownloadOperationObject>(Wide(url), path);
  auto args = Make<DownloadStartingArgs>(operation, path);
  whenFinished(*args->completion, [args, url]() {
    Log("result DownloadStarting %s cancel=%d handled=%d path=%s", url.c_str(), args->Cancel_ ? 1 : 0,
        args->Handled_ ? 1 : 0, Utf8(args->path_.c_str()).c_str());
    // A cancelled download writes no file and raises no StateChanged.
    if (args->Cancel_) return;
    // The runtime writes the file where the host said.
    HANDLE file = CreateFileW(args->path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // If the file cannot be created, the operation is not marked completed and its StateChanged
    // handlers are not called.
    if (file == INVALID_HANDLE_VALUE) {
      Log("FAIL DownloadStarting: cannot write %s", Utf8(args->path_.c_str()).c_str());
      return;
    }
    std::string body = "downloaded " + url + "\n";
    DWORD written = 0;
    WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
    CloseHandle(file);
    // Path and state are set before StateChanged is raised, so a handler that asks the operation
    // for them finds the final values.
    args->operation_->path_ = args->path_;
    args->operation_->state_ = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
    args->operation_->events_.Raise<ICoreWebView2StateChangedEventHandler>(
        "StateChanged", static_cast<ICoreWebView2DownloadOperation*>(args->operation_.Get()),
        static_cast<IUnknown*>(nullptr));
  });
  Log("event DownloadStarting %s", url.c_str());
  session.events.Raise<ICoreWebView2DownloadStartingEventHandler>("DownloadStarting", session.view.Get(),
                                                                  args.Get());
  args->completion->HandlersReturned();
}

// Any word but "browser", even none, means a render process exit. For the browser, dead is set
// before the handlers run, so calls they make on old objects, such as put_Bounds, already fail;
// tick runs no commands while a dead session is current.
void processFailed(Session& session, const std::string& which) {
  bool browser = which == "browser";
  auto args = Make<ProcessFailedArgs>(browser ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                              : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  // The browser process takes every object of the environment with it.
  if (browser) session.dead = true;
  Log("event ProcessFailed %s", which.c_str());
  session.events.Raise<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", session.view.Get(),
                                                               args.Get());
  Log("result ProcessFailed %s", which.c_str());
}

// "client" has no branch of its own: it goes straight to the report at the end, which dpi, show
// and activate reach as well.
void windowCommand(Session& session, const std::string& command, std::istringstream& words) {
  HWND parent = session.parent;
  if (command == "dpi") {
    UINT dpi = 96;
    // Without a number the value stays 96, which is a scale of 100%.
    words >> dpi;
    RECT window{};
    GetWindowRect(parent, &window);
    // The top left corner stays and the present size is scaled by dpi / 96: at 144, a window of
    // 800 by 600 gets a suggestion of 1200 by 900.
    RECT suggested{window.left, window.top, window.left + MulDiv(window.right - window.left, dpi, 96),
                   window.top + MulDiv(window.bottom - window.top, dpi, 96)};
    // Sent and not posted, so the host has dealt with the change before the client area is read
    // below.
    SendMessageW(parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  } else if (command == "show") {
    std::string how;
    words >> how;
    // Any other word, or none, restores the window.
    ShowWindow(parent, how == "minimize" ? SW_MINIMIZE : how == "maximize" ? SW_MAXIMIZE : SW_RESTORE);
  } else if (command == "activate") {
    // Another window takes the foreground, then the host's window gets it
    // back: the host sees a real deactivation and activation.
    static HWND other = CreateWindowExW(0, L"STATIC", L"stand-in: another window", WS_OVERLAPPED | WS_VISIBLE,
                                        0, 0, 240, 80, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The other window is created by the first activate and reused by later ones. Windows may
    // refuse a change of foreground, and the log then shows other=0.
    SetForegroundWindow(other);
    Log("activated other=%d", GetForegroundWindow() == other ? 1 : 0);
    SetForegroundWindow(parent);
  } else if (command == "close") {
    // Posted, so WM_CLOSE is handled from the message loop after this command has returned. The
    // early return leaves out the result line, as the window is about to go.
    PostMessageW(parent, WM_CLOSE, 0, 0);
    return;
  }
  // The client rectangle starts at 0 0, so its last two numbers are the width and height.
  RECT client{};
  GetClientRect(parent, &client);
  Log("result %s client=%ld %ld %ld %ld iconic=%d foreground=%d", command.c_str(), client.left, client.top,
      client.right, client.bottom, IsIconic(parent) ? 1 : 0, GetForegroundWindow() == parent ? 1 : 0);
}

// The settings as the host left them.
void settings(Session& session) {
  ICoreWebView2Settings3* s = session.settings.Get();
  BOOL menus = 0, devTools = 0, statusBar = 0, zoom = 0, hostObjects = 0, errorPage = 0, browserKeys = 0;
  s->get_AreDefaultContextMenusEnabled(&menus);
  s->get_AreDevToolsEnabled(&devTools);
  s->get_IsStatusBarEnabled(&statusBar);
  s->get_IsZoomControlEnabled(&zoom);
  s->get_AreHostObjectsAllowed(&hostObjects);
  s->get_IsBuiltInErrorPageEnabled(&errorPage);
  s->get_AreBrowserAcceleratorKeysEnabled(&browserKeys);
  Log("result settings contextmenus=%d devtools=%d statusbar=%d zoom=%d hostobjects=%d errorpage=%d "
      "browserkeys=%d",
      menus, devTools, statusBar, zoom, hostObjects, errorPage, browserKeys);
}

void run(const std::string& line) {
  Log("command %s", line.c_str());
  std::istringstream words(line);
  std::string command, argument;
  words >> command;
  if (command == "mark") {
    // The 5 stands for "mark" and one space. Cutting the line itself, and not reading words, keeps
    // the spaces inside the text; a bare "mark" has 4 characters and logs an empty text.
    Log("mark %s", line.size() > 5 ? line.substr(5).c_str() : "");
    return;
  }
  // The copy of the shared pointer keeps the session alive until the command ends, even if a
  // handler makes the host create a new environment and so replaces Current().
  std::shared_ptr<Session> session = Current();
  if (command == "request") {
    words >> argument;
    request(*session, argument);
  } else if (command == "key") {
    key(*session, words);
  } else if (command == "navigate") {
    words >> argument;
    RaiseNavigation(*session, Wide(argument), true);
  } else if (command == "newwindow") {
    words >> argument;
    newWindow(*session, argument);
  } else if (command == "permission") {
    int kind = 0;
    words >> argument >> kind;
    permission(*session, argument, kind);
  } else if (command == "download") {
    words >> argument;
    download(*session, argument);
  } else if (command == "process-failed") {
    words >> argument;
    processFailed(*session, argument);
  } else if (command == "settings") {
    settings(*session);
  } else if (command == "dpi" || command == "show" || command == "activate" || command == "client" ||
             command == "close") {
    windowCommand(*session, command, words);
  } else {
    Log("FAIL unknown command %s", line.c_str());
  }
}

// Does nothing until the current session is ready. Lines written before that stay in the file and
// are picked up by the first tick that passes these checks.
void tick() {
  std::shared_ptr<Session> session = Current();
  if (running || waiting || !session || !session->ready || session->dead) return;
  readNewLines();
  running = true;
  // All conditions are checked again before each line. If the first of two queued requests is
  // deferred, the loop stops and the second stays queued until a tick after the first has
  // finished. Current() is asked anew because a command can replace the session.
  while (!queue.empty() && !waiting && !Current()->dead) {
    std::string line = queue.front();
    queue.pop_front();
    run(line);
  }
  running = false;
}

}  // namespace

// Raises NavigationStarting and, unless a handler cancels, NavigationCompleted straight after it,
// all before returning. The result is true if the navigation was cancelled. Both events carry the
// same id, so the host can pair them.
bool RaiseNavigation(Session& session, const std::wstring& uri, bool userInitiated) {
  // The counter is shared by all sessions and starts at 1, so an id is not used again after a new
  // environment is made.
  static UINT64 ids = 0;
  UINT64 id = ++ids;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  NewRequest(uri, L"GET")->get_Headers(headers.GetAddressOf());
  auto args = Make<NavigationStartingArgs>(uri, userInitiated, id, headers);
  std::string text = Utf8(uri.c_str());
  Log("event NavigationStarting %s user=%d", text.c_str(), userInitiated ? 1 : 0);
  session.events.Raise<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", session.view.Get(),
                                                                    args.Get());
  bool cancelled = args->Cancel_ != FALSE;
  Log("result NavigationStarting %s cancel=%d", text.c_str(), cancelled ? 1 : 0);
  if (!cancelled) {
    auto completed = Make<NavigationCompletedArgs>(id);
    session.events.Raise<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted",
                                                                       session.view.Get(), completed.Get());
  }
  return cancelled;
}

// Runs for each environment that is created but starts the ticks only once. Later sessions need no
// start of their own, because tick looks up Current() each time.
void StartCommands() {
  static bool started = false;
  if (started || Settings().commands.empty()) return;
  started = true;
  StartTicks(tick);
}

}  // namespace standin
