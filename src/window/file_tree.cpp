#include "window/file_tree.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace orvane::window {

std::string_view ContentTypeFor(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes) {
      if (ext == e) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> CleanRequestPath(std::string_view requestPath) {
  if (auto cut = requestPath.find_first_of("?#"); cut != std::string_view::npos) {
    requestPath = requestPath.substr(0, cut);
  }
  std::vector<std::string_view> parts;
  while (!requestPath.empty()) {
    auto slash = requestPath.find('/');
    std::string_view part = requestPath.substr(0, slash);
    requestPath = slash == std::string_view::npos ? std::string_view{} : requestPath.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos || part.find('%') != std::string_view::npos) {
      return std::nullopt;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::string("index.html");
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

namespace {

class EmbeddedTree final : public FileTree {
 public:
  explicit EmbeddedTree(std::span<const EmbeddedFile> files) : files_(files) {}

  std::optional<FileContent> Open(std::string_view requestPath, std::string& error) const override {
    auto path = CleanRequestPath(requestPath);
    if (!path) {
      error = "invalid path: " + std::string(requestPath);
      return std::nullopt;
    }
    for (const auto& f : files_) {
      if (f.path == *path) return FileContent{f.bytes, {}, false, ContentTypeFor(f.path)};
    }
    error = "file not found: " + *path;
    return std::nullopt;
  }

 private:
  std::span<const EmbeddedFile> files_;
};

class DirectoryTree final : public FileTree {
 public:
  explicit DirectoryTree(std::string root) : root_(std::move(root)) {}

  std::optional<FileContent> Open(std::string_view requestPath, std::string& error) const override {
    auto path = CleanRequestPath(requestPath);
    if (!path) {
      error = "invalid path: " + std::string(requestPath);
      return std::nullopt;
    }
    std::string full = root_ + "/" + *path;
    std::ifstream in(full, std::ios::binary);
    if (!in) {
      error = "open " + full + ": no such file or directory";
      return std::nullopt;
    }
    FileContent content;
    content.storage.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      error = "read " + full + ": failed";
      return std::nullopt;
    }
    content.fromDisk = true;
    content.contentType = ContentTypeFor(*path);
    return content;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<FileTree> MakeEmbeddedTree(std::span<const EmbeddedFile> files) {
  return std::make_unique<EmbeddedTree>(files);
}

std::unique_ptr<FileTree> MakeDirectoryTree(std::string root) {
  return std::make_unique<DirectoryTree>(std::move(root));
}

}  // namespace orvane::window
