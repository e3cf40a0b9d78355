// POSIX side of checking the directory -l serves: owners and modes from
// lstat, the tree walked without following links.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "window/served_tree.h"

namespace orvane::window {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool trustedOwner(const struct stat& st) {
  return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// Why an entry of the tree may not be served, if it may not.
std::optional<std::string> foreignEntry(const struct stat& st) {
  if (!trustedOwner(st)) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & kWritableByOthers) != 0) return std::string("is writable by its group or by others");
  return std::nullopt;
}

text::Status refuse(const fs::path& path, const std::string& why) {
  return text::Fail(path.string() + " " + why);
}

text::Status failed(const fs::path& path, const std::string& why) {
  return text::Fail(path.string() + ": " + why);
}

bool within(const fs::path& path, const fs::path& dir) {
  const std::string& p = path.native();
  const std::string& d = dir.native();
  return p == d || (p.size() > d.size() && p.compare(0, d.size(), d) == 0 && p[d.size()] == '/');
}

// The directories from "/" down to the served one: each must be a real
// directory (not a link) that only this user or root can change; a
// directory writable by others is accepted only with the sticky bit (like
// /tmp), where others cannot replace what the next step names.
text::Status checkPathTo(const fs::path& root, bool& rootExists) {
  std::vector<fs::path> chain{root.root_path()};
  for (const fs::path& part : root.relative_path()) {
    if (!part.empty()) chain.push_back(chain.back() / part);
  }
  struct stat parent {};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const fs::path& path = chain[i];
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT || i == 0) return failed(path, std::strerror(errno));
      // Missing: nothing to serve yet, as long as nobody else could put it there.
      if ((parent.st_mode & kWritableByOthers) != 0) {
        return refuse(chain[i - 1], "is writable by others, who could create " + path.string());
      }
      rootExists = false;
      return {};
    }
    if (S_ISLNK(st.st_mode)) return refuse(path, "is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refuse(path, "is not a directory");
    if (i + 1 == chain.size()) {
      if (auto why = foreignEntry(st)) return refuse(path, *why);
    } else {
      if (!trustedOwner(st)) {
        return refuse(path, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
      }
      if ((st.st_mode & kWritableByOthers) != 0 && (st.st_mode & S_ISVTX) == 0) {
        return refuse(path, "is writable by its group or by others");
      }
    }
    parent = st;
  }
  rootExists = true;
  return {};
}

// Every entry below the root: this user's (or root's), writable by nobody
// else; a symbolic link only when it resolves inside the tree (its target
// is then checked as an entry of the tree).
text::Status checkEntriesBelow(const fs::path& root) {
  std::error_code ec;
  fs::path realRoot = fs::canonical(root, ec);
  if (ec) return failed(root, ec.message());
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return failed(path, std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
      std::error_code linkError;
      fs::path target = fs::canonical(path, linkError);
      if (linkError) return refuse(path, "is a symbolic link that leads nowhere");
      if (!within(target, realRoot)) return refuse(path, "is a symbolic link out of the served directory");
      continue;
    }
    if (auto why = foreignEntry(st)) return refuse(path, *why);
  }
  if (ec) return refuse(root, "could not be read through: " + ec.message());
  return {};
}

}  // namespace

text::Status CheckServedTree(const std::string& root) {
  std::error_code ec;
  fs::path full = fs::absolute(root, ec);
  if (ec) return failed(root, ec.message());
  full = full.lexically_normal();
  if (!full.has_filename() && full.has_parent_path() && full != full.root_path()) full = full.parent_path();
  bool exists = false;
  if (text::Status path = checkPathTo(full, exists); !path) return path;
  if (!exists) return {};
  return checkEntriesBelow(full);
}

}  // namespace orvane::window
