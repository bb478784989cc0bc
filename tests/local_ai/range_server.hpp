// A loopback file server for the download tests: it serves one file and
// can honour or ignore Range, answer 416, send a 206 from the wrong byte,
// leave out Content-Length, break off or stall after some bytes, or answer
// 404. Each connection is served on its own thread; the server remembers
// the Range header of every request.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zem::test {

// Deterministic bytes that are not a repeating pattern.
inline std::string random_bytes(std::size_t n, unsigned seed = 7) {
  // The same size and seed give the same bytes, so a test can build the expected content again.
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = gen();
    // Each 64-bit value fills eight bytes, lowest first. The second bound cuts the last value
    // short: for n = 10 it fills just bytes 8 and 9.
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// How the server answers one request (the n-th, counting from 0).
struct RangePlan {
  // kHonour serves from the asked byte, or answers 416 when that lies past the end. kIgnoreRange
  // sends the whole file with 200. k416 names the total size and k416NoTotal does not. kWrongStart
  // sends a 206 from byte 0, whatever was asked.
  enum Kind { kHonour, kIgnoreRange, k416, k416NoTotal, k404, kWrongStart } kind = kHonour;
  bool content_length = true;
  // Content-Length still names the whole body, so a client that reads it can tell that bytes are
  // missing.
  std::optional<std::size_t> drop_after;  // body bytes before the connection is cut
  std::optional<std::size_t> stall_after;  // body bytes before it stops sending
  std::chrono::milliseconds piece_delay{0};  // pause between 64 KiB pieces
};

class RangeServer {
 public:
  using Planner = std::function<RangePlan(int index, const std::string& range)>;

  // The port is left at 0, so the system picks a free one and getsockname reads it back. The
  // accept thread starts last, when the socket and port it relies on are set.
  RangeServer(std::string content, Planner planner) : content_(std::move(content)), planner_(std::move(planner)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("range server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. Setting stop_ and notifying wakes the threads in pause(), and the shutdown
  // makes accept4 fail. The accept thread is joined before the connection threads, so conns_ can
  // no longer grow while it is walked. The socket is closed when no thread uses it.
  ~RangeServer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    accept_thread_.join();
    for (auto& t : conns_) t.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/model.gguf"; }
  // The Range header of each request so far ("" when it had none).
  std::vector<std::string> ranges() const {
    std::lock_guard lock(mu_);
    return ranges_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // stop_ is read under the lock that guards its change, so a connection accepted after the
      // stop is closed and gets no thread.
      std::lock_guard lock(mu_);
      if (stop_) {
        ::close(c);
        return;
      }
      conns_.emplace_back([this, c] { serve(c); });
    }
  }

  // send may take fewer bytes than offered, so the rest is offered again. MSG_NOSIGNAL turns a
  // vanished client into a false result; a SIGPIPE would end the test program.
  bool send_all(int c, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits until the server stops; false then.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    // wait_for gives the value of stop_, so true from this method means that the full time passed.
    return !cv_.wait_for(lock, d, [&] { return stop_; });
  }

  void serve(int c) {
    std::string head;
    char buf[4096];
    // The headers may arrive in several pieces, so reading goes on until the blank line that ends
    // them.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c);
        return;
      }
      head.append(buf, static_cast<std::size_t>(n));
    }
    std::string range;
    // The searched text is 9 characters long, so the value starts at at + 9. Searching from at + 2
    // skips the line break that opens the match and finds the one after the value.
    if (auto at = head.find("\r\nRange: "); at != std::string::npos)
      range = head.substr(at + 9, head.find("\r\n", at + 2) - at - 9);
    int index;
    {
      // Taking the number and storing the header under one lock makes index the position in
      // ranges(), even with connections side by side. The planner runs after the lock is released,
      // so it may be called from several threads at once.
      std::lock_guard lock(mu_);
      index = static_cast<int>(ranges_.size());
      ranges_.push_back(range);
    }
    RangePlan plan = planner_(index, range);
    std::size_t start = 0;
    // Parsing stops at the dash: "bytes=400-" gives 400. An end position in the header is not
    // looked at.
    if (range.rfind("bytes=", 0) == 0) start = std::stoull(range.substr(6));
    const std::size_t n = content_.size();
    std::string status = "200 OK", extra, body;
    switch (plan.kind) {
      case RangePlan::kHonour:
        if (!range.empty() && start >= n) {
          status = "416 Range Not Satisfiable";
          extra = "Content-Range: bytes */" + std::to_string(n) + "\r\n";
        } else if (!range.empty()) {
          status = "206 Partial Content";
          extra = "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(n - 1) + "/" +
                  std::to_string(n) + "\r\n";
          body = content_.substr(start);
        } else {
          body = content_;
        }
        break;
      case RangePlan::kIgnoreRange: body = content_; break;
      case RangePlan::k416:
        status = "416 Range Not Satisfiable";
        extra = "Content-Range: bytes */" + std::to_string(n) + "\r\n";
        break;
      case RangePlan::k416NoTotal: status = "416 Range Not Satisfiable"; break;
      case RangePlan::k404: status = "404 Not Found"; body = "missing"; break;
      case RangePlan::kWrongStart:
        status = "206 Partial Content";
        extra = "Content-Range: bytes 0-" + std::to_string(n - 1) + "/" + std::to_string(n) + "\r\n";
        body = content_;
        break;
    }
    std::string response = "HTTP/1.1 " + status + "\r\n" + extra + "Connection: close\r\n";
    // Without this header the closing of the connection marks the end of the body.
    if (plan.content_length) response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "\r\n";
    bool ok = send_all(c, response);
    std::size_t sent = 0;
    while (ok && sent < body.size()) {
      std::size_t piece = std::min<std::size_t>(64u << 10, body.size() - sent);
      // With drop_after 100000 the pieces are 65536 and 34464 bytes. The inner min keeps the
      // unsigned subtraction from going below zero.
      if (plan.drop_after) piece = std::min(piece, *plan.drop_after - std::min(sent, *plan.drop_after));
      if (plan.stall_after) piece = std::min(piece, *plan.stall_after - std::min(sent, *plan.stall_after));
      // At the limit the piece is 0 bytes long; without this break the loop would send nothing
      // forever.
      if (plan.drop_after && sent >= *plan.drop_after) break;
      if (plan.stall_after && sent >= *plan.stall_after) {
        // Silent but open until the client goes away or the server stops.
        while (pause(std::chrono::milliseconds(50))) {
          pollfd p{c, POLLIN, 0};
          // The poll does not wait. A recv of 0 or less means the client has gone; bytes that
          // still arrive are dropped.
          if (::poll(&p, 1, 0) > 0 && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
        }
        break;
      }
      ok = send_all(c, std::string_view(body).substr(sent, piece));
      sent += piece;
      if (plan.piece_delay.count() > 0 && !pause(plan.piece_delay)) break;
    }
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }

  std::string content_;
  Planner planner_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Guards stop_, ranges_ and conns_; mutable because ranges() is const and locks it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<std::string> ranges_;
  std::vector<std::thread> conns_;
  std::thread accept_thread_;
};

}  // namespace zem::test
