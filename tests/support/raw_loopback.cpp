/*
 * Gives tests a plain TCP client and a builder for request text, so they control the exact bytes
 * they send. The descriptor doubles as the connection state: after a failed connect it is -1, and
 * sending or reading then fails at once. raw_exchange() relies on the server closing the
 * connection to end the answer.
 */
#include "support/raw_loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zem::test {

RawSocket::RawSocket(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    // Without this, a small piece could be held back until earlier data is acknowledged, which
    // would blur tests that send a request in parts.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawSocket::send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

std::optional<std::string> RawSocket::read_to_close(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  // One deadline covers the whole read, so a peer that trickles bytes cannot extend it. On a
  // timeout the bytes read so far are dropped.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as a close: Linux sends one when a server closes with input still unread, and
    // what was read before it is the answer.
    if (n < 0 && errno == ECONNRESET) return out;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> raw_exchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds timeout) {
  RawSocket s(port);
  if (!s.connected() || !s.send(request)) return std::nullopt;
  return s.read_to_close(timeout);
}

std::string loopback_request(std::string_view method, std::string_view target, std::uint16_t port,
                             std::string_view body, std::string_view extra_headers) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  out.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  out.append(extra_headers);
  // A POST without a body still announces length 0; other methods then send no length.
  if (!body.empty() || method == "POST") out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

}  // namespace zem::test
