/*
 * Turns request paths into file bytes with a content type, from a table in memory or a directory
 * on disk. Both trees first pass the path through CleanRequestPath, so a lookup sees only a
 * relative, '/'-separated path without ".." parts. The embedded tree then compares it with its
 * table; the directory tree appends it to its root and reads the file anew on each request.
 * Failures come back as error texts.
 */
#include "window/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "text/ascii.h"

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
  // The dot must come after the last slash: in "v1.2/readme" it is at 2 and the slash at 4, so the
  // name has no extension. "a.js.map" counts as ".map".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string ext = text::AsciiLowered(path.substr(dot));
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
  // Splits at slashes and drops empty and "." parts: "/assets//./a.js?x=1" becomes "assets/a.js".
  std::vector<std::string_view> parts;
  while (!requestPath.empty()) {
    auto slash = requestPath.find('/');
    std::string_view part = requestPath.substr(0, slash);
    requestPath = slash == std::string_view::npos ? std::string_view{} : requestPath.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // One bad part refuses the whole path, even "a/../b", which would stay inside. Nothing is
    // decoded here, so '%' is refused rather than taken literally; a backslash would be a
    // separator on Windows.
    if (part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos || part.find('%') != std::string_view::npos) {
      return std::nullopt;
    }
    parts.push_back(part);
  }
  // Only the root gets a default page: "/assets/" becomes "assets", not its index.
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
  // Keeps a view of the table, which must outlive the tree and the contents it returns.
  explicit EmbeddedTree(std::span<const EmbeddedFile> files) : files_(files) {}

  text::Result<FileContent> Open(std::string_view requestPath) const override {
    auto path = CleanRequestPath(requestPath);
    if (!path) return text::Fail("invalid path: " + std::string(requestPath));
    for (const auto& f : files_) {
      // An exact, case-sensitive match; the bytes are referenced, not copied.
      if (f.path == *path) return FileContent{f.bytes, {}, false, ContentTypeFor(f.path)};
    }
    return text::Fail("file not found: " + *path);
  }

 private:
  std::span<const EmbeddedFile> files_;
};

// Reads a whole regular file. Nothing here throws: a directory, a missing or
// unreadable file, a FIFO or a device is an error text.
text::Status readRegularFile(const std::string& path, std::string& out) {
#ifdef _WIN32
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    return text::Fail("open " + path + ": no such file or directory");
  }
  if (!std::filesystem::is_regular_file(status)) {
    return text::Fail("open " + path + ": not a regular file");
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    return text::Fail("open " + path + ": " + std::strerror(errno));
  }
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    return text::Fail("read " + path + ": failed");
  }
  return {};
#else
  // Non-blocking, so that a FIFO planted in the tree cannot hang the window.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return text::Fail("open " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  // Checks the descriptor already open, so the file tested is the one read, even if the path is
  // replaced meanwhile. If fstat fails, st is still zeroed and the second text is used.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return text::Fail(S_ISDIR(st.st_mode) ? "read " + path + ": is a directory"
                                          : "open " + path + ": not a regular file");
  }
  // The size is only a hint for the allocation; the loop reads to the end of the file, whatever
  // its length by then.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  int readError = 0;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readError = errno;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (readError != 0) return text::Fail("read " + path + ": " + std::strerror(readError));
  return {};
#endif
}

class DirectoryTree final : public FileTree {
 public:
  explicit DirectoryTree(std::string root) : root_(std::move(root)) {}

  text::Result<FileContent> Open(std::string_view requestPath) const override {
    auto path = CleanRequestPath(requestPath);
    if (!path) return text::Fail("invalid path: " + std::string(requestPath));
    std::string full = root_ + "/" + *path;
    FileContent content;
    try {
      if (text::Status read = readRegularFile(full, content.storage); !read) return text::Fail(read.error());
    } catch (const std::exception& e) {  // out of memory for a huge file
      return text::Fail("read " + full + ": " + e.what());
    }
    // Makes Bytes() return storage; without it the caller would get the empty embedded view.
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
