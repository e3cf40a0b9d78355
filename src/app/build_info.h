// Values fixed when the program is built (see CMakeLists.txt).
#pragma once

#include <string_view>

namespace orvane::app {

inline constexpr std::string_view kBuildVersion = ORVANE_BUILD_VERSION;  // "v1.0.7"
inline constexpr std::string_view kBuildDate = ORVANE_BUILD_DATE;        // empty in the delivered build

}  // namespace orvane::app
