// Whether a directory on disk may be served as the page (-l): the page gets
// the bridge's token, so its files must be as much the user's own as the
// program is. Refused when the directory, anything inside it or a directory
// above it could be changed by another user, or when a link inside leads
// out of it.
#pragma once

#include <string>

#include "text/result.h"

namespace orvane::window {

// Checks `root` (relative to the working directory, or absolute) and every
// entry below it. A missing root is accepted (the window shows its error
// page) when nobody else could create it later. The error names the first
// offending path and why.
text::Status CheckServedTree(const std::string& root);

}  // namespace orvane::window
