// Plain UDP sockets for the discovery tests: a sender bound to a chosen
// loop-back address and a receiver on the group and port, both local only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace orvane::discovery::testing {

// Tests that open sockets must run in the private namespace of scripts/netns.sh.
inline bool InPrivateNetwork() {
  // The null check comes first because a string_view must not be built from a null pointer.
  const char* v = std::getenv("ORVANE_IN_NETNS");
  return v != nullptr && std::string_view(v) == "1";
}
// GTEST_SKIP returns from the function it expands in, so this belongs directly in a test body,
// ahead of the first socket; in a helper it would leave only the helper.
#define ORVANE_REQUIRE_NETNS()                           \
  if (!::orvane::discovery::testing::InPrivateNetwork()) \
  GTEST_SKIP() << "opens sockets: run inside scripts/netns.sh (loop-back only)"

// Takes dotted-quad text, as inet_pton resolves no names, and the port in host byte order.
inline sockaddr_in Endpoint(const char* address, unsigned short port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  return sa;
}

// Owns one descriptor for its lifetime. A receiver calls bind, join and then receive; a sender may
// bind first to fix its source address, then calls sendTo.
class UdpSocket {
 public:
  UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const { return fd_; }

  // The option has to be set before the bind to affect it. Without reuse the bind fails while
  // another socket holds the port, which lets a test prove a port free or keep it occupied.
  bool bind(const char* address, unsigned short port, bool reuse) {
    int one = 1;
    if (reuse) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = Endpoint(address, port);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  bool join(const char* group, const char* interfaceAddress) {
    ip_mreq m{};
    inet_pton(AF_INET, group, &m.imr_multiaddr);
    inet_pton(AF_INET, interfaceAddress, &m.imr_interface);
    return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
  }
  // Multicast out through lo, from whatever address the socket is bound to.
  bool sendTo(const char* address, unsigned short port, std::string_view payload) {
    in_addr lo{};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    sockaddr_in sa = Endpoint(address, port);
    // A datagram goes out whole or not at all; comparing sizes also counts an empty payload, where
    // sendto returns 0, as sent.
    return ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) ==
           static_cast<ssize_t>(payload.size());
  }

  struct Datagram {
    std::string payload;
    std::string sourceAddress;
    unsigned short sourcePort = 0;
    int ttl = -1;  // from IP_RECVTTL, when enabled
  };
  void receiveTtl() {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
  }
  // Gives nullopt on a timeout or an error. The timeout starts anew with each call, so a loop over
  // receive(200) ends after 200 ms of silence.
  std::optional<Datagram> receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    std::string buf(70000, '\0');
    sockaddr_in from{};
    iovec iov{buf.data(), buf.size()};
    // Aligned because the CMSG macros read cmsghdr structures straight from this buffer.
    alignas(cmsghdr) char control[64];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, 0);
    // Zero is not an end of stream here but an empty datagram, which is returned like any other.
    if (n < 0) return std::nullopt;
    Datagram d;
    d.payload.assign(buf.data(), static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    d.sourceAddress = text;
    d.sourcePort = ntohs(from.sin_port);
    // The TTL arrives as ancillary data of type IP_TTL, though the option that asks for it is
    // IP_RECVTTL; without receiveTtl() none comes and ttl stays -1.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
        d.ttl = *reinterpret_cast<int*>(CMSG_DATA(c));
    }
    return d;
  }

 private:
  int fd_;
};

}  // namespace orvane::discovery::testing
