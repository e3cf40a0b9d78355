#include "window/running_copy.h"

namespace orvane::window {

// Desktops on Linux do not let one program raise another's window.
bool RaiseRunningCopy() {
  return false;
}

}  // namespace orvane::window
