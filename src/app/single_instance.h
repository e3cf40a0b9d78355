// One running copy per user: a lock file in the user's temporary directory.
// Each platform has its own file (single_instance_posix.cpp, ..._win.cpp).
#pragma once

#include <string>
#include <string_view>

namespace orvane::app {

enum class LockOutcome {
  Acquired,       // this process holds the lock until it ends
  PrepareFailed,  // the lock could not be prepared (no usable temporary directory)
  HeldByOther,    // another running copy holds it
  Failed,         // the lock file could not be created or opened
};

struct LockResult {
  LockOutcome outcome = LockOutcome::Failed;
  std::string error;  // the system's text for PrepareFailed and Failed
  std::string path;   // the lock file's path
};

// The user's place for temporary files.
std::string TempDirectory();

// Takes the lock "<temp>/<name>.lock". On success the file stays open (and
// locked) for the rest of the process; it is never released explicitly.
LockResult AcquireSingleInstance(std::string_view name);

}  // namespace orvane::app
