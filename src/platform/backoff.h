// How a pause (or a count of skipped turns) grows while something keeps
// failing: each step is `factor` times the one before, never below `first`
// nor above `max` (a `max` below `first` keeps `first`). The caller holds the
// current value and starts over from `first` after a success.
#pragma once

#include <algorithm>

namespace orvane::platform {

template <typename T>
struct Backoff {
  T first;
  T max;
  int factor = 2;

  constexpr T After(T current) const { return std::clamp(current * factor, first, std::max(first, max)); }
};

}  // namespace orvane::platform
