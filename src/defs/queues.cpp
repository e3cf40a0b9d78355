/*
 * Holds the one HandOffQueues of the process, built on first use.
 */
#include "defs/queues.h"

namespace orvane::defs {

HandOffQueues& Queues() {
  static HandOffQueues queues;
  return queues;
}

}  // namespace orvane::defs
