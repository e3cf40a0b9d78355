// Turning the address of a "connect" command into a gRPC target, and refusing
// targets the runtime would misuse (it never refuses one itself, and it
// silently wraps a port outside 1-65535 onto another port).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/result.h"

namespace orvane::rpc {

// "" becomes 127.0.0.1:10101; an address without any colon gets ":10101".
std::string NormalizeAddress(std::string_view address);

// Fails with an error text when the target names a port that is not a
// number from 1 to 65535.
text::Status CheckTarget(std::string_view target);

// What is dialled for a checked target: an IP address with its port goes to
// the runtime's address resolver ("ipv4:" / "ipv6:"), which needs no lookup;
// anything else (a host name, a target with a scheme) is dialled as it is,
// names going to the system resolver.
std::string DialTarget(std::string_view target);

}  // namespace orvane::rpc
