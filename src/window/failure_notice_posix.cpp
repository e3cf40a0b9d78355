#include "window/failure_notice.h"

namespace orvane::window {

// The log line on standard error is the notice here.
void ShowFailureNotice(std::string_view) {}

}  // namespace orvane::window
