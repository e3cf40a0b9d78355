// The content security policy every page response carries, whichever host
// serves it: the page may load only its own files and talk only to the
// bridge. Inline styles stay allowed because the UI kit sets them on
// elements at run time; inline scripts, plugins, frames and forms do not.
#pragma once

#include <string_view>

namespace orvane::window {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self' ws://127.0.0.1:20730; "
    "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace orvane::window
