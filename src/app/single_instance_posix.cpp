// POSIX form of the single-instance lock. An open file can be deleted here,
// so deleting-and-recreating proves nothing; an advisory lock on the file
// does: the kernel drops it when the holder dies, so a file left behind by a
// killed copy never blocks a new start, and two copies starting at the same
// instant cannot both win.
//
// The lock lives in a directory of the user's own, never in the shared /tmp
// itself: there another user's leftover file, or a FIFO or link planted by
// anyone, would decide whether this user's panel starts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace

text::Result<std::string> PrivateDirectory() {
  std::string runtime = envValue("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/' && isOwnPrivateDirectory(runtime)) return runtime;

  std::string base = envValue("TMPDIR");
  if (base.empty()) base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base + "/orvane-gui-" + std::to_string(::geteuid());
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
