// The page gets the bridge's token from its own tree, as the file
// /bridge-token beside the page's files.
#include "window/bridge_token_tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orvane::window {
namespace {

// A tree with one file, to wrap.
class OneFile : public FileTree {
 public:
  text::Result<FileContent> Open(std::string_view path) const override {
    if (CleanRequestPath(path) == "index.html") return FileContent{"<html>", {}, false, "text/html"};
    return text::Fail("file not found");
  }
};

TEST(BridgeTokenTree, ThePagesTreeServesTheTokenBesideItsFiles) {
  auto tree = WithBridgeToken(std::make_shared<OneFile>(), "feedface");
  for (std::string path : {"/bridge-token", "/bridge-token?now=1", "//bridge-token"}) {
    auto token = tree->Open(path);
    ASSERT_TRUE(token) << path;
    EXPECT_EQ(token->Bytes(), "feedface");
    EXPECT_EQ(token->contentType, "text/plain; charset=utf-8");
  }
  auto index = tree->Open("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->Bytes(), "<html>");
  EXPECT_FALSE(tree->Open("/bridge-token/x"));
  EXPECT_FALSE(tree->Open("/other"));
}

}  // namespace
}  // namespace orvane::window
