// A bare TCP connection for the tests that must misbehave on purpose: send
// hand-made requests and frames, never answer pings, or stop reading.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "bridge_token_support.h"

namespace orvane::testing {

struct Frame {
  int opcode = -1;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong; -1 none
  std::string payload;
};

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  bool Has(const std::string& headerLine) const {
    return head.find(headerLine + "\r\n") != std::string::npos;
  }
};

class RawConn {
 public:
  // recvBuffer > 0 shrinks the socket's receive buffer (a slow reader).
  explicit RawConn(unsigned short port, int recvBuffer = 0) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (recvBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recvBuffer, sizeof recvBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const { return connected_; }

  // The Host line the bridge accepts: its loop-back address and port.
  std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  bool Send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until n bytes are buffered; false on timeout or end of stream.
  bool Fill(std::size_t n, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (buf_.size() < n) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) {
        eof_ = true;
        return false;
      }
      buf_.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  // True when the peer closed (or reset) within the timeout.
  bool WaitClosed(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!eof_ && std::chrono::steady_clock::now() < end) {
      Fill(buf_.size() + 1, std::chrono::milliseconds(20));
      if (buf_.size() > (1 << 20)) buf_.clear();
    }
    return eof_;
  }

  std::optional<HttpAnswer> ReadAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    std::size_t headEnd;
    while ((headEnd = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(buf_.size() + 1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     end - std::chrono::steady_clock::now())))
        return std::nullopt;
    }
    HttpAnswer a;
    a.head = buf_.substr(0, headEnd + 2);
    buf_.erase(0, headEnd + 4);
    a.status = std::stoi(a.head.substr(9, 3));
    std::size_t length = 0;
    if (auto p = a.head.find("Content-Length: "); p != std::string::npos)
      length = std::stoul(a.head.substr(p + 16));
    if (!Fill(length, timeout)) return std::nullopt;
    a.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return a;
  }

  // A client handshake with a well-formed key that presents the fixture's
  // token (tokenHeader empty: none); extra header lines end in \r\n.
  std::optional<HttpAnswer> Upgrade(const std::string& extra = "", const std::string& method = "GET",
                                    const std::string& tokenHeader = TokenHeader()) {
    Send(method + " /ws HTTP/1.1\r\n" + HostLine() +
         "Connection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         tokenHeader + extra + "\r\n");
    return ReadAnswer();
  }

  // A masked client frame (fin set).
  bool SendFrame(int opcode, const std::string& payload) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    std::size_t n = payload.size();
    if (n < 126) {
      f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(n >> 8);
      f += static_cast<char>(n & 0xFF);
    } else {
      f += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return Send(f);
  }

  // The next server frame (unmasked), or opcode -1 on timeout or end.
  Frame ReadFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (!Fill(2, timeout)) return {};
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(buf_[i]); };
    int opcode = b(0) & 0x0F;
    std::uint64_t len = b(1) & 0x7F;
    std::size_t head = 2;
    if (len == 126) {
      if (!Fill(4, timeout)) return {};
      len = (b(2) << 8) | b(3);
      head = 4;
    } else if (len == 127) {
      if (!Fill(10, timeout)) return {};
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | b(2 + i);
      head = 10;
    }
    if (!Fill(head + len, timeout)) return {};
    Frame f{opcode, buf_.substr(head, len)};
    buf_.erase(0, head + len);
    return f;
  }

  bool eof() const { return eof_; }

 private:
  unsigned short port_;
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string buf_;
};

// True once something accepts connections on the loopback port (5 s at most).
inline bool WaitUntilConnectable(unsigned short port) {
  for (int i = 0; i < 500; ++i) {
    RawConn probe(port);
    if (probe.connected()) return true;
    ::usleep(10000);
  }
  return false;
}

}  // namespace orvane::testing
