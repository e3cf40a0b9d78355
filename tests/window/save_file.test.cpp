#include "window/save_file.h"

#include <gtest/gtest.h>

#include "platform/page_origin.h"

namespace orvane::window {
namespace {

// The host saves only what the page itself offers: blob: URLs of its origin.
TEST(SaveFile, OnlyThePagesOwnBlobsAreSaved) {
  struct Case {
    const char* uri;
    bool saved;
  };
  const Case cases[] = {
      {"blob:orvane://localhost/6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f", true},
      {"blob:orvane://localhost.evil/6f1c", false},
      {"blob:orvane://localhost", false},
      {"blob:http://127.0.0.1:5173/6f1c", false},
      {"orvane://localhost/index.html", false},
      {"https://example.com/agent.log", false},
      {"file:///etc/passwd", false},
      {"blob:", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPageDownload(c.uri, platform::kPageOrigin), c.saved) << c.uri;
  }
}

// The dialog names what is saved: the diagnostics bundle by its own title,
// everything else as the log it is.
TEST(SaveFile, TheDialogTitleNamesTheDiagnosticsBundle) {
  struct Case {
    const char* name;
    const char* title;
  };
  const Case cases[] = {
      {"orvane-diagnostics-edge_01-2026-12-17_10-00-05.zip", "导出诊断信息"},
      {"orvane-diagnostics-192.168.1.20-2026-12-17_10-00-05.zip", "导出诊断信息"},
      {"orvane-edge_01-2026-12-17_10-00-05.log", "保存日志"},
      {"orvane-diagnostics-edge_01-2026-12-17_10-00-05.log", "保存日志"},
      {"agent.zip", "保存日志"},
      {"orvane-diagnostics-.zip", "保存日志"},
      {"", "保存日志"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaveDialogTitle(c.name), c.title) << c.name;
  }
}

}  // namespace
}  // namespace orvane::window
