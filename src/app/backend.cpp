#include "app/backend.h"

#include "defs/queues.h"

namespace orvane::app {

void InitSubsystems() {
  defs::Queues();
}

void StartBackend(std::string_view, std::string_view) {}

}  // namespace orvane::app
