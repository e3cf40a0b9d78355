// The stand-in's record, its configuration, event tables and the UI-thread
// task queue.
#include <deque>
#include <sstream>

#include "standin.h"

namespace standin {

namespace {

// Empty until LoadConfig runs, and Log drops its lines while the log path is empty. LoadConfig
// therefore has to come before anything that should be recorded.
Config config;

std::wstring environmentVariable(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  // On success the count leaves out the terminator; when the buffer is too small it is the size
  // required. A value of 4095 characters is thus the longest accepted, and a longer one reads as
  // unset.
  return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

std::string Utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminator because the length was given as -1. For "abc" n is 4 and the
  // string gets 3 characters; the second call's terminator lands on the string's own.
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  // The length is passed explicitly, so no terminator is counted and n is the exact result size.
  // Empty text gives 0 and skips the second call.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

LPWSTR CoString(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

void Log(const char* format, ...) {
  char line[8192];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  // Cuts a long message so the line feed still fits: at most 8190 characters of text, then the
  // line feed at index 8190.
  n = n > static_cast<int>(sizeof line - 2) ? static_cast<int>(sizeof line - 2) : n;
  line[n++] = '\n';
  if (config.log.empty()) return;
  // Opened per line so that the record survives however the host ends.
  HANDLE file = CreateFileW(config.log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(file);
}

std::string SaveBody(const std::string& bytes) {
  static int next = 0;
  // The counter gives each body its own file: with the log at run.log, the first is
  // run.log.1.body. CREATE_ALWAYS replaces a file left by an earlier run.
  std::wstring path = config.log + L"." + std::to_wstring(++next) + L".body";
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  return Utf8(name.c_str());
}

bool Config::Has(const char* interfaceName) const {
  for (const std::string& name : without) {
    if (name == interfaceName) return false;
  }
  return true;
}

const Config& Settings() {
  return config;
}

void LoadConfig() {
  // Starts from defaults so that a second load does not add to the earlier list of missing
  // interfaces.
  config = Config{};
  config.log = environmentVariable(L"ORVANE_STANDIN_LOG");
  config.commands = environmentVariable(L"ORVANE_STANDIN_COMMANDS");
  std::string fail = Utf8(environmentVariable(L"ORVANE_STANDIN_FAIL").c_str());
  // "step:80070005" makes that step fail with 0x80070005, the number being read as hexadecimal. A
  // step with no colon fails with E_FAIL.
  if (size_t colon = fail.find(':'); colon != std::string::npos) {
    config.failStep = fail.substr(0, colon);
    config.failResult = static_cast<HRESULT>(std::stoul(fail.substr(colon + 1), nullptr, 16));
  } else {
    config.failStep = fail;
    config.failResult = E_FAIL;
  }
  std::stringstream without(Utf8(environmentVariable(L"ORVANE_STANDIN_WITHOUT").c_str()));
  for (std::string name; std::getline(without, name, ',');) {
    if (!name.empty()) config.without.push_back(name);
  }
}

std::string IidText(REFIID iid) {
  wchar_t text[64];
  StringFromGUID2(iid, text, 64);
  return Utf8(text);
}

// ---- events ---------------------------------------------------------------------

HRESULT Events::Add(const char* object, const char* event, REFIID iid, const char* handlerName,
                    IUnknown* handler, EventRegistrationToken* token) {
  Log("call %s.add_%s", object, event);
  if (handler == nullptr || token == nullptr) return E_POINTER;
  ComPtr<IUnknown> asked;
  // The pointer kept must be the one returned for this interface, because Raise casts it straight
  // to the handler type.
  HRESULT hr = handler->QueryInterface(iid, reinterpret_cast<void**>(asked.GetAddressOf()));
  if (FAILED(hr) || asked == nullptr) {
    Log("FAIL handler %s refused hr=0x%08lX", handlerName, static_cast<unsigned long>(hr));
    return E_NOINTERFACE;
  }
  Log("handler %s ok", handlerName);
  // One counter serves all events in the table, so a token is never shared between two of them.
  token->value = next_++;
  handlers_[event].push_back(Entry{token->value, asked});
  return S_OK;
}

HRESULT Events::Remove(const char* object, const char* event, EventRegistrationToken token) {
  Log("call %s.remove_%s", object, event);
  auto& entries = handlers_[event];
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->token == token.value) {
      entries.erase(it);
      return S_OK;
    }
  }
  // An unknown token also succeeds and removes nothing.
  return S_OK;
}

size_t Events::Count(const char* event) const {
  // Uses find because indexing would insert an empty list, which a const method cannot do.
  auto it = handlers_.find(event);
  return it == handlers_.end() ? 0 : it->second.size();
}

std::shared_ptr<Session>& Current() {
  // Returned by reference so callers can replace the session. The old one lives on while others
  // still hold it.
  static std::shared_ptr<Session> session;
  return session;
}

// ---- the UI thread's queue --------------------------------------------------------

namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT_PTR kCommandTimer = 1;
HWND pump = nullptr;
std::deque<std::function<void()>> tasks;
void (*commandTick)() = nullptr;

LRESULT CALLBACK pumpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunTasks) {
    while (!tasks.empty()) {
      // The task leaves the queue before it runs, so a nested message loop inside it cannot start
      // it again. Tasks it posts are run by this same loop.
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
    return 0;
  }
  if (message == WM_TIMER && wParam == kCommandTimer) {
    if (commandTick != nullptr) commandTick();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND pumpWindow() {
  // Windows delivers a window's messages to the thread that created it, so the first call must
  // come from the UI thread.
  if (pump != nullptr) return pump;
  WNDCLASSW wc{};
  wc.lpfnWndProc = pumpProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OrvaneStandinPump";
  RegisterClassW(&wc);
  pump =
      CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  return pump;
}

}  // namespace

void Post(std::function<void()> task) {
  // Queued before the message is posted, so the task is there when the message arrives. The queue
  // has no lock, so posting belongs on the UI thread too.
  tasks.push_back(std::move(task));
  PostMessageW(pumpWindow(), kRunTasks, 0, 0);
}

void StartTicks(void (*tick)()) {
  commandTick = tick;
  // Setting the same timer again replaces it, so a second call changes the callback and does not
  // add another timer.
  SetTimer(pumpWindow(), kCommandTimer, 100, nullptr);
}

}  // namespace standin
