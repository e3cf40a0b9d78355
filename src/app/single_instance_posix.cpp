// POSIX form of the single-instance lock. An open file can be deleted here,
// so deleting-and-recreating proves nothing; an advisory lock on the file
// does: the kernel drops it when the holder dies, so a file left behind by a
// killed copy never blocks a new start, and two copies starting at the same
// instant cannot both win.
//
// The lock lives in a directory of the user's own, never in the shared /tmp
// itself: there another user's leftover file, or a FIFO or link planted by
// anyone, would decide whether this user's panel starts. Even the name of
// the user's own directory in /tmp can be taken first by another user (or
// a link put there); then a directory under the user's home is used, which
// nobody else can create.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/single_instance.h"
#include "log/output.h"

namespace orvane::app {

namespace {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A directory that only this user may enter: a real directory (lstat, so not
// a link to one), owned by us, with no rights for group or others.
bool isOwnPrivateDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The user's home: $HOME, else the account's entry.
std::string homeDirectory() {
  std::string home = envValue("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return "";
}

// Creates the directory (and, when asked, its missing parents) with mode
// 0700, then makes sure it is a real directory of ours that nobody else may
// enter.
text::Result<std::string> ownDirectory(const std::string& dir, bool withParents) {
  for (std::size_t slash = withParents ? dir.find('/', 1) : std::string::npos; slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    const std::string parent = dir.substr(0, slash);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      std::string error = "private directory " + dir;
      error += ": " + parent + ": " + std::strerror(errno);
      return text::Fail(error);
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return text::Fail("private directory " + dir + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return text::Fail("private directory " + dir + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return text::Fail("private directory " + dir + ": not a directory");
  }
  if (st.st_uid != ::geteuid()) {
    return text::Fail("private directory " + dir + ": owned by another user");
  }
  // Ours, but opened up (by hand, or under a wide umask by an old build).
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return text::Fail("private directory " + dir + ": " + std::strerror(errno));
  }
  return dir;
}

// "$XDG_STATE_HOME/orvane-gui", else "<home>/.local/state/orvane-gui".
text::Result<std::string> homeStateDirectory() {
  std::string state = withoutTrailingSlashes(envValue("XDG_STATE_HOME"));
  if (state.empty() || state.front() != '/') {
    const std::string home = withoutTrailingSlashes(homeDirectory());
    if (home.empty() || home.front() != '/') return text::Fail("no home directory");
    state = (home == "/" ? "" : home) + "/.local/state";
  }
  return ownDirectory(state + "/orvane-gui", true);
}

}  // namespace

text::Result<std::string> PrivateDirectory() {
  std::string runtime = envValue("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/' && isOwnPrivateDirectory(runtime)) return runtime;

  std::string base = withoutTrailingSlashes(envValue("TMPDIR"));
  if (base.empty()) base = "/tmp";
  auto temp = ownDirectory(base + "/orvane-gui-" + std::to_string(::geteuid()), false);
  if (temp) return temp;
  auto home = homeStateDirectory();
  if (home) return home;
  return text::Fail(temp.error() + "; " + home.error());
}

LockResult AcquireSingleInstance(std::string_view name) {
  auto dir = PrivateDirectory();
  if (!dir) return text::Fail(LockFailure{LockFailure::Kind::PrepareFailed, dir.error()});
  std::string path = *dir + "/" + std::string(name) + ".lock";
  auto failed = [&path](const std::string& step, const char* why) {
    return text::Fail(LockFailure{LockFailure::Kind::Failed, step + " " + path + ": " + why});
  };

  // Owner-only; never through a link, and never waiting on a FIFO or device
  // that someone put where the lock belongs.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return failed("open", std::strerror(errno));
  struct stat st {};
  const char* refused = nullptr;
  if (::fstat(fd, &st) != 0) {
    refused = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    refused = "owned by another user";
  }
  if (refused != nullptr) {
    ::close(fd);
    return failed("open", refused);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return text::Fail(LockFailure{LockFailure::Kind::HeldByOther, "held: " + path});
    return failed("lock", std::strerror(err));
  }
  // The descriptor is deliberately kept open until the process ends.
  return Lock{path};
}

text::Status WritePrivateFile(const std::string& dir, std::string_view name, std::string_view content) {
  std::string path = dir + "/" + std::string(name);
  std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(temp.c_str());  // a leftover of an earlier process with our pid
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return text::Fail("create " + temp + ": " + std::strerror(errno));
  // The mode given to open is narrowed by the umask only, never widened;
  // state it anyway so the file is 0600 whatever the umask.
  ::fchmod(fd, 0600);
  if (int err = log::WriteFully(fd, content)) {
    std::string why = std::strerror(err);
    ::close(fd);
    ::unlink(temp.c_str());
    return text::Fail("write " + temp + ": " + why);
  }
  if (::close(fd) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return text::Fail("write " + temp + ": " + why);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return text::Fail("rename " + temp + ": " + why);
  }
  return {};
}

}  // namespace orvane::app
