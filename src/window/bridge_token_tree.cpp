/*
 * Serves the bridge token from memory under one fixed path and passes other requests to the
 * wrapped tree. The token is checked first, so it hides a file of the same name.
 */
#include "window/bridge_token_tree.h"

#include <optional>

namespace orvane::window {

namespace {

class BridgeTokenTree : public FileTree {
 public:
  BridgeTokenTree(std::shared_ptr<const FileTree> files, std::string token)
      : files_(std::move(files)), token_(std::move(token)) {}

  text::Result<FileContent> Open(std::string_view requestPath) const override {
    auto path = CleanRequestPath(requestPath);
    // The cleaned path has no leading slash, hence substr(1); "/bridge-token?x=1" matches too. A
    // malformed path falls through to the code below.
    if (path && *path == kBridgeTokenPath.substr(1)) {
      FileContent content;
      content.embedded = token_;  // lives as long as this tree, which outlives the window
      content.contentType = "text/plain; charset=utf-8";
      return content;
    }
    if (!files_) return text::Fail("no front-end files");
    return files_->Open(requestPath);
  }

 private:
  std::shared_ptr<const FileTree> files_;
  std::string token_;
};

}  // namespace

std::unique_ptr<FileTree> WithBridgeToken(std::shared_ptr<const FileTree> files, std::string token) {
  return std::make_unique<BridgeTokenTree>(std::move(files), std::move(token));
}

}  // namespace orvane::window
