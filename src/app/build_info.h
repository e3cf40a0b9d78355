// Values fixed when the program is built (see CMakeLists.txt).
#pragma once

#include <string_view>

namespace orvane::app {

inline constexpr std::string_view kBuildVersion = ORVANE_BUILD_VERSION;  // "v1.0.7"
// NOLINTNEXTLINE(readability-redundant-string-init): the build sets it, empty in the delivered build
inline constexpr std::string_view kBuildDate = ORVANE_BUILD_DATE;

}  // namespace orvane::app
