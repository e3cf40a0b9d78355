// The WebView2 host's decisions, driven through a fake web view: what the
// release and development windows switch on, which keys reach the browser,
// how the page's requests are answered, where the window goes, and where the
// runtime's DLL is looked for.
#include "window/webview_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/page_origin.h"

namespace orvane::window::webview {
namespace {

// Records every call the host logic makes on the web view, in order.
class FakeWebView : public WebViewPort {
 public:
  void ApplySettings(const Settings& s) override {
    settings = s;
    calls.push_back("settings");
  }
  void AddResourceFilter(const std::string& pattern) override { calls.push_back("filter " + pattern); }
  void Navigate(const std::string& url) override { calls.push_back("navigate " + url); }
  void OpenDevTools() override { calls.push_back("devtools"); }

  Settings settings;
  std::vector<std::string> calls;
};

TEST(WebViewHost, ReleaseWindowSwitchesEverythingOffAndIgnoresDebugFlag) {
  for (bool debugFlag : {false, true}) {
    FakeWebView view;
    ConfigureWebView(view, /*developmentBuild=*/false, debugFlag);
    const std::string origin(platform::kPageOrigin);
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

TEST(WebViewHost, DevelopmentWindowOpensDevToolsOnlyWithTheDebugFlag) {
  FakeWebView plain;
  ConfigureWebView(plain, /*developmentBuild=*/true, false);
  EXPECT_TRUE(plain.settings.devTools);
  EXPECT_EQ(std::count(plain.calls.begin(), plain.calls.end(), "devtools"), 0);

  FakeWebView debug;
  ConfigureWebView(debug, /*developmentBuild=*/true, true);
  ASSERT_FALSE(debug.calls.empty());
  EXPECT_EQ(debug.calls.back(), "devtools");  // after the page was asked for
  EXPECT_FALSE(debug.settings.statusBar);
}

TEST(WebViewHost, BrowserKeysAreSuppressedButEditingKeysReachThePage) {
  struct Case {
    Key key;
    bool suppressed;
    const char* what;
  };
  constexpr std::uint32_t kF5 = 0x74, kF12 = 0x7B, kF3 = 0x72, kLeft = 0x25, kInsert = 0x2D, kDelete = 0x2E;
  const std::vector<Case> cases = {
      {{kF5}, true, "F5 reload"},
      {{'R', true}, true, "Ctrl+R reload"},
      {{'F', true}, true, "Ctrl+F find"},
      {{kF3}, true, "F3 find next"},
      {{'P', true}, true, "Ctrl+P print"},
      {{'N', true}, true, "Ctrl+N new window"},
      {{'I', true, false, true}, true, "Ctrl+Shift+I developer tools"},
      {{kF12}, true, "F12 developer tools"},
      {{0xBB, true}, true, "Ctrl+= zoom"},
      {{kLeft, false, true}, true, "Alt+Left back"},
      {{'C', true}, false, "Ctrl+C copy"},
      {{'V', true}, false, "Ctrl+V paste"},
      {{'X', true}, false, "Ctrl+X cut"},
      {{'A', true}, false, "Ctrl+A select all"},
      {{'Z', true}, false, "Ctrl+Z undo"},
      {{'Y', true}, false, "Ctrl+Y redo"},
      {{'Z', true, false, true}, false, "Ctrl+Shift+Z redo"},
      {{kInsert, true}, false, "Ctrl+Insert copy"},
      {{kInsert, false, false, true}, false, "Shift+Insert paste"},
      {{kDelete, false, false, true}, false, "Shift+Delete cut"},
      {{'V', true, true}, true, "Ctrl+Alt+V is no editing key"},
  };
  for (const auto& c : cases) EXPECT_EQ(SuppressBrowserKey(c.key), c.suppressed) << c.what;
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
  const std::vector<Case> cases = {
      {origin + "/index.html", 200, "<html>页面</html>", "text/html"},
      {origin + "/", 200, "<html>页面</html>", "text/html"},
      {origin, 200, "<html>页面</html>", "text/html"},
      {origin + "/assets/app.js?v=3#top", 200, "let a = 1", "javascript"},
      {origin + "/missing.css", 404, "", ""},
      {origin + "/../../secret", 404, "", ""},
  };
  for (const auto& c : cases) {
    auto r = Serve(*tree, c.url);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->status, c.status) << c.url;
    if (c.status == 200) {
      EXPECT_EQ(r->Body(), c.body) << c.url;
      EXPECT_NE(r->headers.find("Content-Type: "), std::string::npos);
      EXPECT_NE(r->headers.find(c.type), std::string::npos) << r->headers;
      EXPECT_NE(r->headers.find("Cache-Control: no-store\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(r->reason, "Not Found");
    }
  }
  // Other origins are not the host's to answer.
  for (const std::string& other : {std::string("https://example.com/index.html"), origin + ".evil/index.html",
                                   origin + "evil/index.html", std::string("")}) {
    EXPECT_FALSE(Serve(*tree, other)) << other;
  }
}

TEST(WebViewHost, WindowIsScaledForTheMonitorAndCentred) {
  struct Case {
    unsigned dpi;
    Rect frame, work, expected;
  };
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
  EXPECT_EQ(RuntimeDllPath(base + "120.0.2210.91\\", true),
            base + "120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  for (const std::string& bad :
       {base + "120.0.2210", base + "latest", base + "1..2.3", base + "120.0.2210.91a", std::string("")}) {
    EXPECT_EQ(RuntimeDllPath(bad, false), "") << bad;
  }
}

TEST(WebViewHost, MissingRuntimeDialogIsChineseAndOffersTheOfficialPage) {
  EXPECT_NE(std::string(kMissingRuntimeText).find("WebView2 运行时"), std::string::npos);
  EXPECT_NE(std::string(kMissingRuntimeText).find("是否现在打开官方下载页面"), std::string::npos);
  EXPECT_EQ(std::string(kRuntimeDownloadPage).rfind("https://developer.microsoft.com/", 0), 0u);
}

}  // namespace
}  // namespace orvane::window::webview
