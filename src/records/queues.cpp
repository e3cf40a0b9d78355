/*
 * Hands every caller the same queue set, built on first use.
 */
#include "records/queues.h"

namespace orvane::records {

HandOffQueues& Queues() {
  static HandOffQueues queues;
  return queues;
}

}  // namespace orvane::records
