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
  std::optional<FileContent> Open(std::string_view path, std::string& error) const override {
    if (CleanRequestPath(path) == "index.html") return FileContent{"<html>", {}, false, "text/html"};
    error = "file not found";
    return std::nullopt;
  }
};

TEST(BridgeTokenTree, ThePagesTreeServesTheTokenBesideItsFiles) {
  auto tree = WithBridgeToken(std::make_shared<OneFile>(), "feedface");
  std::string error;
  for (std::string path : {"/bridge-token", "/bridge-token?now=1", "//bridge-token"}) {
    auto token = tree->Open(path, error);
    ASSERT_TRUE(token) << path;
    EXPECT_EQ(token->bytes(), "feedface");
    EXPECT_EQ(token->contentType, "text/plain; charset=utf-8");
  }
  auto index = tree->Open("/", error);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->bytes(), "<html>");
  EXPECT_FALSE(tree->Open("/bridge-token/x", error));
  EXPECT_FALSE(tree->Open("/other", error));
}

}  // namespace
}  // namespace orvane::window
