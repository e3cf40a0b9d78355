// The page's tree plus one virtual file, "/bridge-token": the bridge's
// per-start token as plain text. Only the window's own scheme serves this
// tree, so only the program's page can read it; every window host (and -l)
// gets it by wrapping whatever tree it shows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "window/file_tree.h"

namespace orvane::window {

// The request path the page fetches the token from.
inline constexpr std::string_view kBridgeTokenPath = "/bridge-token";

std::unique_ptr<FileTree> WithBridgeToken(std::shared_ptr<const FileTree> files, std::string token);

}  // namespace orvane::window
