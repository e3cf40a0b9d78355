// One running copy per user: a lock file in the user's own private
// directory, which also holds the bridge token file for tests and tools.
// Each platform has its own file (single_instance_posix.cpp, ..._win.cpp).
#pragma once

#include <string>
#include <string_view>

#include "text/result.h"

namespace orvane::app {

// The lock this process holds until it ends.
struct Lock {
  std::string path;  // the lock file's path
};

// Why the lock was not taken. Each kind has its own log line and way out.
struct LockFailure {
  enum class Kind {
    PrepareFailed,  // the lock could not be prepared (no usable private directory)
    HeldByOther,    // another running copy holds it
    Failed,         // the lock file could not be created or opened
  };
  Kind kind = Kind::Failed;
  std::string message;  // what failed and why, with the path where there is one
};

using LockResult = text::Result<Lock, LockFailure>;

// The user's private directory: "$XDG_RUNTIME_DIR" when it is set and is a
// directory of this user that nobody else may enter; otherwise
// "<temp>/orvane-gui-<uid>" (temp: $TMPDIR, else /tmp), created with mode
// 0700 when missing and used only when it is a real directory (not a
// symbolic link) owned by this user; when it is not (another user took the
// name first), "$XDG_STATE_HOME/orvane-gui" or, without that variable,
// "$HOME/.local/state/orvane-gui", made the same way with its missing
// parents. Fails, with the reasons, when no such directory can be had.
text::Result<std::string> PrivateDirectory();

// Takes the lock "<private directory>/<name>.lock". Opening never blocks and
// never follows a symbolic link; anything but a regular file of this user
// is refused. On success the file stays open (and locked) for the rest of
// the process; it is never released explicitly.
LockResult AcquireSingleInstance(std::string_view name);

// Writes "<dir>/<name>" readable by its owner only, atomically: a reader
// sees the old content or the new, never a part.
text::Status WritePrivateFile(const std::string& dir, std::string_view name, std::string_view content);

}  // namespace orvane::app
