// A loopback HTTP server for the updater's tests that answers from a script:
// a response head, then body chunks with pauses before them, then either
// the connection closes or it is held open (a stalled peer). Connections are
// served one after another on the server's thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zem::test {

struct ScriptedReply {
  std::string head;  // status line and headers, without the blank line
  std::vector<std::pair<std::chrono::milliseconds, std::string>> chunks;  // pause, then bytes
  bool hold_open = false;  // after the chunks: keep the connection open, send nothing

  static ScriptedReply ok(std::string body, std::string extra_headers = "") {
    ScriptedReply r;
    r.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
             "Connection: close";
    r.chunks.push_back({std::chrono::milliseconds(0), std::move(body)});
    return r;
  }
  static ScriptedReply status(int code, const std::string& reason, std::string body = "") {
    ScriptedReply r;
    r.head = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close";
    r.chunks.push_back({std::chrono::milliseconds(0), std::move(body)});
    return r;
  }
  static ScriptedReply redirect(const std::string& location) {
    ScriptedReply r;
    r.head = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close";
    return r;
  }
};

class ScriptedServer {
 public:
  // `script` gets the request target ("/path?query") and the whole request head.
  using Script = std::function<ScriptedReply(const std::string& target, const std::string& head)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("scripted server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }
  std::size_t requests() const { return heads().size(); }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  // Sleeps in small steps so that a stopping server does not linger.
  bool pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop_;
  }
  static void send_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  void serve() {
    while (wait_readable(fd_)) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && wait_readable(c)) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const auto sp1 = head.find(' ');
      const auto sp2 = head.find(' ', sp1 + 1);
      const std::string target = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
      {
        std::lock_guard lock(mu_);
        heads_.push_back(head);
      }
      ScriptedReply reply = script_(target, head);
      send_all(c, reply.head + "\r\n\r\n");
      for (const auto& [delay, bytes] : reply.chunks) {
        if (!pause(delay)) break;
        send_all(c, bytes);
      }
      if (reply.hold_open) {
        // Until the client gives up (its end closes) or the server stops.
        while (wait_readable(c) && ::recv(c, buf, sizeof buf, 0) > 0) {
        }
      }
      ::close(c);
    }
  }

  Script script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace zem::test
