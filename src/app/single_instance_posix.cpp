// POSIX form of the single-instance lock. An open file can be deleted here,
// so deleting-and-recreating proves nothing; an advisory lock on the file
// does: the kernel drops it when the holder dies, so a file left behind by a
// killed copy never blocks a new start, and two copies starting at the same
// instant cannot both win.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/single_instance.h"

namespace orvane::app {

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return "/tmp";
}

LockResult AcquireSingleInstance(std::string_view name) {
  LockResult result;
  std::string dir = TempDirectory();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    result.outcome = LockOutcome::PrepareFailed;
    result.error = "temporary directory " + dir + ": " +
                   (errno != 0 ? std::strerror(errno) : "not a directory");
    return result;
  }
  result.path = dir + "/" + std::string(name) + ".lock";

  // Owner-only, never through a symbolic link planted in a shared /tmp.
  int fd = ::open(result.path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    result.outcome = LockOutcome::Failed;
    result.error = "open " + result.path + ": " + std::strerror(errno);
    return result;
  }
  if (::fstat(fd, &st) == 0 && st.st_uid != ::geteuid()) {
    ::close(fd);
    result.outcome = LockOutcome::Failed;
    result.error = "open " + result.path + ": owned by another user";
    return result;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      result.outcome = LockOutcome::HeldByOther;
    } else {
      result.outcome = LockOutcome::Failed;
      result.error = "lock " + result.path + ": " + std::strerror(err);
    }
    return result;
  }
  // The descriptor is deliberately kept open until the process ends.
  result.outcome = LockOutcome::Acquired;
  return result;
}

}  // namespace orvane::app
