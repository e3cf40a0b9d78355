#include "window/content_policy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace orvane::window {
namespace {

// The page carries the hosts' policy itself too (for -l served elsewhere and
// the browser tests): the same policy, less frame-ancestors, which a <meta>
// policy cannot set.
TEST(ContentPolicy, ThePageCarriesTheHostsPolicy) {
  std::ifstream file(std::string(ORVANE_SOURCE_DIR) + "/frontend/index.html");
  ASSERT_TRUE(file) << "frontend/index.html";
  std::stringstream text;
  text << file.rdbuf();
  std::smatch meta;
  std::string html = text.str();
  ASSERT_TRUE(std::regex_search(
      html, meta, std::regex(R"re(<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)")re")))
      << html;
  std::string expected(kContentSecurityPolicy);
  const std::string frameAncestors = "; frame-ancestors 'none'";
  auto at = expected.find(frameAncestors);
  ASSERT_NE(at, std::string::npos);
  expected.erase(at, frameAncestors.size());
  EXPECT_EQ(meta[1].str(), expected);
}

}  // namespace
}  // namespace orvane::window
