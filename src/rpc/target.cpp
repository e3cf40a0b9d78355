/*
 * Turns a typed address into a string that gRPC can dial, in three steps that share no state.
 * NormalizeAddress fills in a missing host or port, CheckTarget rejects malformed ports and
 * brackets, and DialTarget prefixes literal IP addresses with their scheme. DialTarget does not
 * look at the port's value, so CheckTarget has to run before it.
 */
#include "rpc/target.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "rpc/agent_link.h"
#include "text/ascii.h"

namespace orvane::rpc {
namespace {

text::Status checkPort(std::string_view target, std::string_view port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit and reports overflow through ec, so "80x" fails on end
  // and "99999999999" on ec.
  const bool digitsOnly = !port.empty() && end == port.data() + port.size() && ec == std::errc();
  if (digitsOnly && value >= 1 && value <= 65535) return {};
  return text::Fail("invalid agent address \"" + std::string(target) + "\": port \"" + std::string(port) +
                    "\" is not a number from 1 to 65535");
}

// host:port, [v6]:port, a bare host, or a bare IPv6 address (several colons,
// dialled unchanged).
text::Status checkHostPort(std::string_view target, std::string_view hostPort) {
  if (!hostPort.empty() && hostPort.front() == '[') {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) {
      return text::Fail("invalid agent address \"" + std::string(target) + "\": missing \"]\"");
    }
    std::string_view rest = hostPort.substr(close + 1);
    // "[::1]" without a port is accepted.
    if (rest.empty()) return {};
    if (rest.front() != ':') return text::Fail("invalid agent address \"" + std::string(target) + "\"");
    return checkPort(target, rest.substr(1));
  }
  const auto colons = std::count(hostPort.begin(), hostPort.end(), ':');
  // Without a colon there is no port to check, and with several the last group of a bare IPv6
  // address such as "::1" must not be taken for one.
  if (colons != 1) return {};
  return checkPort(target, hostPort.substr(hostPort.find(':') + 1));
}

bool startsWithScheme(std::string_view target, std::string_view scheme) {
  // The size test in front keeps this index in range. Requiring the colon right after the name
  // stops "unix" from matching "unix-abstract:x".
  return target.size() > scheme.size() && target[scheme.size()] == ':' &&
         text::StartsWithIgnoringCase(target, scheme);
}

}  // namespace

std::string DialTarget(std::string_view target) {
  boost::system::error_code ec;
  if (!target.empty() && target.front() == '[') {  // [v6]:port
    const std::size_t close = target.find("]:");
    if (close == std::string_view::npos) return std::string(target);
    // For "[::1]:80" close is 4, so the three characters "::1" are parsed. The error_code overload
    // reports a bad address without throwing.
    boost::asio::ip::make_address_v6(std::string(target.substr(1, close - 1)), ec);
    return ec ? std::string(target) : "ipv6:" + std::string(target);
  }
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || target.find(':', colon + 1) != std::string_view::npos) {
    return std::string(target);
  }
  boost::asio::ip::make_address_v4(std::string(target.substr(0, colon)), ec);
  return ec ? std::string(target) : "ipv4:" + std::string(target);
}

std::string NormalizeAddress(std::string_view address) {
  std::string target(address.empty() ? kDefaultHost : address);
  // Any colon counts, so a bare IPv6 address or a target with a scheme gets no default port.
  if (target.find(':') == std::string::npos) {
    target += ':';
    target += kDefaultPort;
  }
  return target;
}

text::Status CheckTarget(std::string_view target) {
  // Schemes with their own resolver; anything else goes to the DNS resolver whole.
  static constexpr std::array<std::string_view, 3> kHostSchemes = {"dns", "ipv4", "ipv6"};
  for (std::string_view scheme :
       {std::string_view("unix"), std::string_view("unix-abstract"), std::string_view("vsock")}) {
    // These schemes carry no TCP port, so there is nothing to check.
    if (startsWithScheme(target, scheme)) return {};
  }
  for (std::string_view scheme : kHostSchemes) {
    if (!startsWithScheme(target, scheme)) continue;
    std::string_view rest = target.substr(scheme.size() + 1);
    if (rest.substr(0, 2) == "//") {  // authority, then the path
      const std::size_t slash = rest.find('/', 2);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (rest.empty()) return text::Fail("invalid agent address \"" + std::string(target) + "\": no host");
    while (true) {  // ipv4: and ipv6: take a comma-separated list
      const std::size_t comma = scheme == "dns" ? std::string_view::npos : rest.find(',');
      // On the last entry comma is npos, and substr then takes all that remains.
      if (text::Status checked = checkHostPort(target, rest.substr(0, comma)); !checked) return checked;
      if (comma == std::string_view::npos) return {};
      rest.remove_prefix(comma + 1);
    }
  }
  return checkHostPort(target, target);
}

}  // namespace orvane::rpc
