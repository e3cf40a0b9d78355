#include "window/page_navigation.h"

#include <gtest/gtest.h>

namespace orvane::window {
namespace {

// The window goes only to its own files (and the page's own blobs, which the
// save handling takes); links from the agent's log, other schemes, dropped
// files and look-alike hosts are refused.
TEST(PageNavigation, OnlyThePagesOwnFilesAreNavigatedTo) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"orvane://localhost/index.html", true},
      {"orvane://localhost/", true},
      {"orvane://localhost/index.html#/logs", true},
      {"blob:orvane://localhost/6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f", true},
      {"orvane://localhost", false},
      {"orvane://localhost.evil/index.html", false},
      {"orvane://localhost:8080/index.html", false},
      {"orvane://localhost@evil.example/", false},
      {"http://127.0.0.1:20730/", false},
      {"https://example.com/", false},
      {"file:///home/user/agent.log", false},
      {"about:blank", false},
      {"data:text/html,<h1>x</h1>", false},
      {"javascript:alert(1)", false},
      {"blob:http://evil.example/6f1c", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPageNavigation(c.uri), c.allowed) << c.uri;
}

}  // namespace
}  // namespace orvane::window
