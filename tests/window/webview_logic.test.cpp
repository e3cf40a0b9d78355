// The WebView2 host's decisions, driven through a fake web view: what the
// release and development windows switch on, which keys the browser may keep,
// which URLs and permissions the page gets, how a failed runtime process is
// recovered, how the page's requests are answered, where the window goes,
// where the runtime's DLL is looked for and what the dialogs say.
#include "window/webview_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/page_origin.h"
#include "window/content_policy.h"

namespace orvane::window::webview {
namespace {

// Records every call the host logic makes on the web view, in order.
class FakeWebView : public WebViewPort {
 public:
  // Records the call before answering, so a refused attempt shows up in the list as well. The copy
  // lets a test read the switches after ConfigureWebView has returned.
  bool ApplySettings(const Settings& s) override {
    settings = s;
    calls.push_back("settings");
    return settingsApply;
  }
  void AddResourceFilter(const std::string& pattern) override { calls.push_back("filter " + pattern); }
  void Navigate(const std::string& url) override { calls.push_back("navigate " + url); }
  void OpenDevTools() override { calls.push_back("devtools"); }

  Settings settings;
  // Set to false before ConfigureWebView to play a web view that refuses its settings.
  bool settingsApply = true;
  // One entry for each call, with the argument after a space. Comparing the whole list thus checks
  // the order, the arguments and that nothing else was called.
  std::vector<std::string> calls;
};

TEST(WebViewHost, ReleaseWindowSwitchesEverythingOffAndIgnoresDebugFlag) {
  for (bool debugFlag : {false, true}) {
    FakeWebView view;
    EXPECT_TRUE(ConfigureWebView(view, /*developmentBuild=*/false, debugFlag));
    const std::string origin(platform::kPageOrigin);
    // The order matters. WebView2 applies changed settings from the next navigation on, and it
    // reports requests to the host just for URLs that a filter covers, so both must be in place
    // before index.html is asked for.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"settings", "filter " + origin + "/*",
                                                    "navigate " + origin + "/index.html"}))
        << "-d " << debugFlag;
    EXPECT_FALSE(view.settings.defaultContextMenus);
    EXPECT_FALSE(view.settings.devTools);
    EXPECT_FALSE(view.settings.statusBar);
    EXPECT_FALSE(view.settings.browserAcceleratorKeys);
    EXPECT_FALSE(view.settings.openDevToolsAtStart);
  }
}

TEST(WebViewHost, PageIsNotShownWhenTheSettingsCannotBeApplied) {
  for (bool development : {false, true}) {
    FakeWebView view;
    view.settingsApply = false;
    EXPECT_FALSE(ConfigureWebView(view, development, true));
    // Stopping after the first call means that no page is loaded with the browser's own defaults.
    // The debug flag is on in both rounds, so it does not open the developer tools past the
    // failure either.
    EXPECT_EQ(view.calls, std::vector<std::string>{"settings"});
  }
}

TEST(WebViewHost, DevelopmentWindowOpensDevToolsOnlyWithTheDebugFlag) {
  FakeWebView plain;
  ConfigureWebView(plain, /*developmentBuild=*/true, false);
  // Two separate things: a development build allows the developer tools, while the flag decides
  // whether they open at the start.
  EXPECT_TRUE(plain.settings.devTools);
  EXPECT_EQ(std::count(plain.calls.begin(), plain.calls.end(), "devtools"), 0);

  FakeWebView debug;
  ConfigureWebView(debug, /*developmentBuild=*/true, true);
  // Ends the test here if nothing was recorded, as back() on an empty vector is undefined.
  ASSERT_FALSE(debug.calls.empty());
  EXPECT_EQ(debug.calls.back(), "devtools");  // after the page was asked for
  EXPECT_FALSE(debug.settings.statusBar);
}

TEST(WebViewHost, OnlyTheBrowsersOwnCommandKeysAreTakenFromThePage) {
  struct Case {
    Key key;
    bool suppressed;
    const char* what;
  };
  // Windows virtual-key codes, written out so that no Windows header is needed. Letters and digits
  // have no constant because their codes equal the upper-case ASCII characters, as in 'R' or '0'.
  constexpr std::uint32_t kEscape = 0x1B, kF3 = 0x72, kF5 = 0x74, kF12 = 0x7B, kLeft = 0x25, kRight = 0x27,
                          kUp = 0x26, kDown = 0x28, kHome = 0x24, kEnd = 0x23, kPageUp = 0x21,
                          kPageDown = 0x22, kInsert = 0x2D, kDelete = 0x2E, kBack = 0x08, kTab = 0x09,
                          kReturn = 0x0D, kF1 = 0x70, kOemPlus = 0xBB, kOemMinus = 0xBD, kAdd = 0x6B,
                          kSubtract = 0x6D, kNumpad0 = 0x60, kBrowserBack = 0xA6, kBrowserForward = 0xA7,
                          kOem4 = 0xDB;
  // Short names for the flags after the key code, in the order Ctrl, Alt, Shift; the underscore
  // holds the place of a flag that is off. {kLeft, _, A} is Alt+Left and {'R', C, _, S} is
  // Ctrl+Shift+R. Flags left out at the end are off.
  const bool C = true, A = true, S = true, _ = false;
  // The whole combination decides, not the key alone. Ctrl+Shift+C is taken away while Ctrl+C
  // stays with the page, and Alt+Left is taken while Ctrl+Left stays. Ctrl together with Alt must
  // be told apart from Ctrl alone: Ctrl+0 resets the zoom, but the same key with AltGr types a
  // character, and suppressing it would make that character impossible to enter.
  const std::vector<Case> cases = {
      // Browser commands: reload, print, zoom, developer tools, navigation, new window, find bar.
      {{kF5}, true, "F5 reload"},
      {{kF5, C}, true, "Ctrl+F5 reload"},
      {{'R', C}, true, "Ctrl+R reload"},
      {{'R', C, _, S}, true, "Ctrl+Shift+R reload"},
      {{'P', C}, true, "Ctrl+P print"},
      {{kOemPlus, C}, true, "Ctrl+= zoom in"},
      {{kOemPlus, C, _, S}, true, "Ctrl++ zoom in"},
      {{kAdd, C}, true, "Ctrl+numpad + zoom in"},
      {{kOemMinus, C}, true, "Ctrl+- zoom out"},
      {{kSubtract, C}, true, "Ctrl+numpad - zoom out"},
      {{'0', C}, true, "Ctrl+0 zoom reset"},
      {{kNumpad0, C}, true, "Ctrl+numpad 0 zoom reset"},
      {{kF12}, true, "F12 developer tools"},
      {{'I', C, _, S}, true, "Ctrl+Shift+I developer tools"},
      {{'J', C, _, S}, true, "Ctrl+Shift+J console"},
      {{'C', C, _, S}, true, "Ctrl+Shift+C element picker"},
      {{kLeft, _, A}, true, "Alt+Left back"},
      {{kRight, _, A}, true, "Alt+Right forward"},
      {{kBrowserBack}, true, "Browser Back key"},
      {{kBrowserForward}, true, "Browser Forward key"},
      {{'N', C}, true, "Ctrl+N new window"},
      {{'N', C, _, S}, true, "Ctrl+Shift+N new private window"},
      {{'G', C}, true, "Ctrl+G find next"},
      {{'G', C, _, S}, true, "Ctrl+Shift+G find previous"},
      {{kF3}, true, "F3 find next"},
      {{kF3, _, _, S}, true, "Shift+F3 find previous"},
      // The page's keys: dialogs, lists, text fields, the log page's search and save.
      {{kEscape}, false, "Escape"},
      {{kLeft}, false, "Left"},
      {{kRight}, false, "Right"},
      {{kUp}, false, "Up"},
      {{kDown}, false, "Down"},
      {{kHome}, false, "Home"},
      {{kEnd}, false, "End"},
      {{kPageUp}, false, "PgUp"},
      {{kPageDown}, false, "PgDn"},
      {{kDelete}, false, "Delete"},
      {{kBack}, false, "Backspace"},
      {{kTab}, false, "Tab"},
      {{kReturn}, false, "Enter"},
      {{kF1}, false, "F1"},
      {{kLeft, _, _, S}, false, "Shift+Left selection"},
      {{kEnd, C, _, S}, false, "Ctrl+Shift+End selection"},
      {{kLeft, C}, false, "Ctrl+Left word"},
      {{kHome, C}, false, "Ctrl+Home"},
      {{'F', C}, false, "Ctrl+F the page's search"},
      {{'S', C}, false, "Ctrl+S the page's save"},
      {{'C', C}, false, "Ctrl+C copy"},
      {{'V', C}, false, "Ctrl+V paste"},
      {{'X', C}, false, "Ctrl+X cut"},
      {{'A', C}, false, "Ctrl+A select all"},
      {{'Z', C}, false, "Ctrl+Z undo"},
      {{'Y', C}, false, "Ctrl+Y redo"},
      {{'Z', C, _, S}, false, "Ctrl+Shift+Z redo"},
      {{'I', C}, false, "Ctrl+I"},
      {{kInsert, C}, false, "Ctrl+Insert copy"},
      {{kInsert, _, _, S}, false, "Shift+Insert paste"},
      {{kDelete, _, _, S}, false, "Shift+Delete cut"},
      {{kDelete, C}, false, "Ctrl+Delete word"},
      // AltGr arrives as Ctrl+Alt: characters such as @ [ { on many layouts.
      {{'Q', C, A}, false, "AltGr+Q (@)"},
      {{kOem4, C, A}, false, "AltGr+[ ({)"},
      {{'E', C, A, S}, false, "AltGr+Shift+E"},
      {{'R', C, A}, false, "Ctrl+Alt+R is no reload"},
      {{'0', C, A}, false, "AltGr+0 (})"},
      {{kOemPlus, C, A}, false, "AltGr+= (~)"},
      {{kLeft, C, A}, false, "Ctrl+Alt+Left"},
      {{'F', _, A}, false, "Alt+F (no menu here)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SuppressBrowserKey(c.key), c.suppressed) << c.what;
}

TEST(WebViewHost, OnlyThePagesOwnUrlsMayBeShownOrAskForPermissions) {
  const std::string origin(platform::kPageOrigin);
  struct Case {
    std::string url;
    bool page;
  };
  // After the origin a URL may end or go on with "/", "?" or "#". Any other character there still
  // belongs to the host or port, so a plain prefix comparison would wrongly accept the rows that
  // append ".evil.example/", "evil/" or ":8443/".
  const std::vector<Case> cases = {
      {origin + "/index.html", true},
      {origin + "/", true},
      {origin, true},
      {origin + "?x=1", true},
      {origin + "#top", true},
      {"https://example.com/", false},
      {"file:///C:/Users/me/Desktop/notes.txt", false},
      {origin + ".evil.example/", false},
      {origin + "evil/", false},
      {origin + ":8443/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPageUrl(c.url), c.page) << c.url;
    // Permissions follow the same rule as the URL. The page's own requests get Default, which is
    // not a grant; the rest are denied.
    EXPECT_EQ(AnswerPermission(c.url), c.page ? PermissionAnswer::Default : PermissionAnswer::Deny) << c.url;
  }
}

TEST(WebViewHost, AFailedRendererReloadsAndAFailedBrowserRecreatesTheViewAFewTimes) {
  EXPECT_EQ(RecoveryFor(ProcessFailure::RendererExited, 0), Recovery::Reload);
  // The count limits how often the view is recreated. Reloading after a renderer exit does not
  // depend on it, so it still happens once the limit is reached.
  EXPECT_EQ(RecoveryFor(ProcessFailure::RendererExited, kMaxRecreations), Recovery::Reload);
  EXPECT_EQ(RecoveryFor(ProcessFailure::Other, 0), Recovery::None);
  // The number passed in is how many recreations have already been made. With a limit of 3, the
  // counts 0, 1 and 2 would recreate and 3 would give up.
  for (int n = 0; n < kMaxRecreations; ++n)
    EXPECT_EQ(RecoveryFor(ProcessFailure::BrowserExited, n), Recovery::Recreate);
  EXPECT_EQ(RecoveryFor(ProcessFailure::BrowserExited, kMaxRecreations), Recovery::GiveUp);
}

TEST(WebViewHost, EveryRuntimeOverrideVariableIsRecognised) {
  // The last name is in lower case because Windows ignores case in the names of environment
  // variables, so the runtime would find that spelling too.
  for (const char* name : {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                           "WEBVIEW2_USER_DATA_FOLDER", "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                           "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER", "webview2_additional_browser_arguments"}) {
    EXPECT_TRUE(IsRuntimeOverrideVariable(name)) << name;
  }
  // Near misses: "WEBVIEW" stops short of the common start "WEBVIEW2_", and "MY_WEBVIEW2_X"
  // contains it, but not at the beginning.
  for (const char* name : {"PATH", "WEBVIEW", "ORVANE_STANDIN_LOG", "MY_WEBVIEW2_X", ""}) {
    EXPECT_FALSE(IsRuntimeOverrideVariable(name)) << name;
  }
}

TEST(WebViewHost, PageRequestsAreAnsweredFromTheFileTree) {
  static const EmbeddedFile files[] = {{"index.html", "<html>页面</html>"}, {"assets/app.js", "let a = 1"}};
  auto tree = MakeEmbeddedTree(files);
  const std::string origin(platform::kPageOrigin);

  struct Case {
    std::string url;
    int status;
    std::string body;
    std::string type;
  };
  // The bare origin and "/" both lead to index.html. A path that climbs out of the tree gets the
  // same 404 as a missing file, so the answer does not tell the two apart. Body and type are left
  // empty in the 404 rows because they are not compared there.
  const std::vector<Case> cases = {
      {origin + "/index.html", 200, "<html>页面</html>", "text/html"},
      {origin + "/", 200, "<html>页面</html>", "text/html"},
      {origin, 200, "<html>页面</html>", "text/html"},
      {origin + "/assets/app.js?v=3#top", 200, "let a = 1", "javascript"},
      {origin + "/missing.css", 404, "", ""},
      {origin + "/../../secret", 404, "", ""},
  };
  for (const auto& c : cases) {
    // An answer is expected for each URL under the page's origin, a 404 included. Getting no
    // answer at all has another meaning, checked at the end of this test.
    auto r = Serve(*tree, c.url);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->status, c.status) << c.url;
    if (c.status == 200) {
      EXPECT_EQ(r->Body(), c.body) << c.url;
      EXPECT_NE(r->headers.find("Content-Type: "), std::string::npos);
      // The type is looked for as a fragment anywhere in the header text, so a charset after it
      // does no harm.
      EXPECT_NE(r->headers.find(c.type), std::string::npos) << r->headers;
      EXPECT_NE(r->headers.find("Cache-Control: no-store\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(r->reason, "Not Found");
    }
    // Every answer, a refusal too, carries the page's policy.
    EXPECT_NE(r->headers.find("Content-Security-Policy: " + std::string(kContentSecurityPolicy) + "\r\n"),
              std::string::npos)
        << c.url;
  }
  // Made without a tree or a URL, yet it has to carry the policy header like the answers above.
  Response failed = InternalError();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.Body(), "internal error");
  EXPECT_NE(failed.headers.find("Content-Security-Policy: "), std::string::npos);
  // Other origins are not the host's to answer.
  for (const std::string& other : {std::string("https://example.com/index.html"), origin + ".evil/index.html",
                                   origin + "evil/index.html", std::string("")}) {
    // An empty result, not a 404: the host leaves such a URL alone. The rows that extend the
    // origin show that the end of the host name is checked here too.
    EXPECT_FALSE(Serve(*tree, other)) << other;
  }
}

TEST(WebViewHost, WindowIsScaledForTheMonitorAndCentred) {
  struct Case {
    unsigned dpi;
    Rect frame, work, expected;
  };
  // The size is scaled by dpi/96, then the frame is added as given, without scaling. At 144 the
  // width is 1200 * 1.5 + 24 = 1824 and x is (2560 - 1824) / 2 = 368. Halves are cut off: at 96, y
  // is (1040 - 859) / 2 = 90. The third row's work area starts at x 1920, which is added to the
  // offset of 210. At 192 centring would give x = -256 and y = -335, so the work area's own corner
  // is used instead.
  const std::vector<Case> cases = {
      {96, {0, 0, 16, 39}, {0, 0, 1920, 1040}, {352, 90, 1216, 859}},
      {144, {0, 0, 24, 55}, {0, 0, 2560, 1400}, {368, 57, 1824, 1285}},
      {120, {0, 0, 0, 0}, {1920, 0, 1920, 1080}, {1920 + 210, 27, 1500, 1025}},
      // Larger than the work area: the top left corner stays reachable.
      {192, {0, 0, 32, 70}, {0, 0, 1920, 1040}, {0, 0, 2432, 1710}},
  };
  for (const auto& c : cases) {
    Rect r = CentredWindow(1200, 820, c.dpi, c.frame, c.work);
    EXPECT_EQ(r.x, c.expected.x) << c.dpi;
    EXPECT_EQ(r.y, c.expected.y) << c.dpi;
    EXPECT_EQ(r.width, c.expected.width) << c.dpi;
    EXPECT_EQ(r.height, c.expected.height) << c.dpi;
  }
}

TEST(WebViewHost, RuntimeDllIsLookedForUnderAVersionFolderOnly) {
  const std::string base = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
  EXPECT_EQ(RuntimeDllPath(base + "120.0.2210.91", false),
            base + "120.0.2210.91\\EBWebView\\x86\\EmbeddedBrowserWebView.dll");
  // A trailing backslash must not be doubled in the result. The flag chooses the x64 folder over
  // x86.
  EXPECT_EQ(RuntimeDllPath(base + "120.0.2210.91\\", true),
            base + "120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  // The last folder has to be four numbers joined by dots. These have three parts, a word, an
  // empty part between two dots and a letter after the last digits; the last one is no path at
  // all. Each gives an empty string, so no DLL path is built from it.
  for (const std::string& bad :
       {base + "120.0.2210", base + "latest", base + "1..2.3", base + "120.0.2210.91a", std::string("")}) {
    EXPECT_EQ(RuntimeDllPath(bad, false), "") << bad;
  }
}

TEST(WebViewHost, RuntimeDialogsAreChineseAndOfferTheOfficialChinesePage) {
  EXPECT_NE(std::string(kMissingRuntimeText).find("WebView2 运行时"), std::string::npos);
  EXPECT_NE(std::string(kMissingRuntimeText).find("是否现在打开官方下载页面"), std::string::npos);
  EXPECT_EQ(std::string(kRuntimeDownloadPage),
            "https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/");
  // The version stands inside full-width brackets in the middle of the sentence, and the text ends
  // up asking the same question as the one for a missing runtime.
  std::string old = OldRuntimeText("86.0.616.0");
  EXPECT_NE(old.find("（版本 86.0.616.0）过旧"), std::string::npos) << old;
  EXPECT_NE(old.find("是否现在打开官方下载页面"), std::string::npos) << old;
  // Unlike the dialog's text, this one is in English.
  EXPECT_EQ(OldRuntimeError("86.0.616.0"), "the WebView2 runtime 86.0.616.0 is too old for this program");
}

TEST(WebViewHost, ErrorDialogsNameTheStepAndCarryTheSystemsText) {
  EXPECT_EQ(ErrorDetail(0x80070005u, "Access is denied"), "Access is denied（错误代码 0x80070005）");
  // Without a system text the code stands alone, with neither brackets nor a gap before it. It is
  // written as eight hexadecimal digits in upper case.
  EXPECT_EQ(ErrorDetail(0x8007007Eu, ""), "错误代码 0x8007007E");
  // The DLL's path is part of the message, so a user can tell which file would not load.
  std::string load = RuntimeLoadFailedText("120.0.2210.91", "C:\\rt\\EmbeddedBrowserWebView.dll", "detail");
  EXPECT_NE(load.find("（版本 120.0.2210.91），但无法加载：\ndetail"), std::string::npos) << load;
  EXPECT_NE(load.find("文件：C:\\rt\\EmbeddedBrowserWebView.dll"), std::string::npos) << load;
  EXPECT_EQ(load.find("未检测到"), std::string::npos) << "a runtime that fails to load is not a missing one";
  const std::vector<std::pair<StartStep, std::string>> steps = {
      {StartStep::Environment, "无法启动 Microsoft Edge WebView2 运行时："},
      {StartStep::Controller, "无法创建显示程序界面的网页视图："},
      {StartStep::Settings, "无法设置显示程序界面的网页视图："},
      {StartStep::Recreate, "WebView2 运行时多次意外退出，无法恢复程序界面："},
  };
  for (const auto& [step, head] : steps) {
    std::string text = StartFailedText(step, "why");
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix: the step's sentence, the detail on its own line, then a blank line before the
    // closing words.
    EXPECT_EQ(text.rfind(head + "\nwhy\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("程序将退出"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orvane::window::webview
