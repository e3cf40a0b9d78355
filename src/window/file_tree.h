// The read-only file tree that the window serves to the page: the front end
// built into the program, or a directory on disk (-l).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/result.h"

namespace orvane::window {

struct FileContent {
  std::string_view embedded;  // a file built into the program (lives forever)
  std::string storage;        // a file read from disk
  bool fromDisk = false;
  std::string_view contentType;

  std::string_view Bytes() const { return fromDisk ? std::string_view(storage) : embedded; }
};

struct EmbeddedFile {
  std::string_view path;  // relative, '/'-separated, e.g. "assets/index.js"
  std::string_view bytes;
};

// The content type by file extension; application/octet-stream otherwise.
std::string_view ContentTypeFor(std::string_view path);

// Turns a request path ("/", "/assets/a.js?x=1") into a relative path inside
// the tree ("index.html", "assets/a.js"). Empty when the path would leave the
// tree ("..") or is not well formed.
std::optional<std::string> CleanRequestPath(std::string_view requestPath);

class FileTree {
 public:
  virtual ~FileTree() = default;
  // The file, or why there is none to serve (no such file, not a regular
  // file, unreadable).
  virtual text::Result<FileContent> Open(std::string_view requestPath) const = 0;
};

std::unique_ptr<FileTree> MakeEmbeddedTree(std::span<const EmbeddedFile> files);
std::unique_ptr<FileTree> MakeDirectoryTree(std::string root);

// The front end compiled into the program (generated at build time).
std::span<const EmbeddedFile> EmbeddedFrontend();

}  // namespace orvane::window
