#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <strings.h>

namespace zem::test {

// With repeated headers the first one wins.
std::string FakeRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, which lets the kernel pick a free one; getsockname below reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("fake server cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Set before the shutdown, so the thread, woken by a failing accept, finds it and returns.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the close, so the descriptor's number cannot be reused while the thread still
  // accepts on it.
  thread_.join();
  ::close(listen_fd_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

namespace {

// Returns false when the peer closes before the head or a body of known length is complete, and
// serve() then skips the handler. A chunked body cut short is decoded as far as it came and still
// returns true.
bool read_request(int fd, FakeRequest& req) {
  std::string data;
  char buf[8192];
  std::size_t head_end;
  // Searches the whole buffer again after a read, since the blank line may be split between two
  // reads.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream head(data.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  first >> req.method >> req.target >> req.version;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    req.headers.emplace_back(line.substr(0, colon), value);
  }
  // Reads do not stop at the blank line, so part of the body may already be here.
  req.body = data.substr(head_end + 4);
  std::string cl = req.header("Content-Length");
  std::size_t want = cl.empty() ? 0 : std::stoul(cl);
  if (req.header("Transfer-Encoding") == "chunked") {
    // Read until the terminating chunk, then decode.
    while (req.body.find("\r\n0\r\n\r\n") == std::string::npos && req.body.rfind("0\r\n\r\n", 0) != 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    std::string decoded;
    std::size_t pos = 0;
    // For "5\r\nhello\r\n0\r\n\r\n": the size line ends at 1, the data starts at 3, and pos moves
    // to 1+2+5+2 = 10, where size 0 ends the loop. stoul stops at the first character that is no
    // hex digit, so a chunk extension after the size is ignored.
    while (pos < req.body.size()) {
      std::size_t eol = req.body.find("\r\n", pos);
      if (eol == std::string::npos) break;
      std::size_t size = std::stoul(req.body.substr(pos, eol - pos), nullptr, 16);
      if (size == 0) break;
      decoded += req.body.substr(eol + 2, size);
      pos = eol + 2 + size + 2;
    }
    req.body = decoded;
    return true;
  }
  while (req.body.size() < want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

void LoopbackHttpServer::serve() {
  while (!stop_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A failed accept ends the thread just during shutdown; otherwise it is tried again.
      if (stop_) return;
      continue;
    }
    FakeRequest req;
    if (read_request(fd, req)) {
      FakeResponse resp = handler_(req);
      // Counted before the answer is sent, so a client that has its answer also finds itself in
      // requests_served(). Requests closed without an answer count too.
      ++served_;
      std::string out;
      if (!resp.close_without_answer) {
        if (!resp.raw.empty()) {
          out = resp.raw;
        } else {
          out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
          bool has_length = false;
          for (const auto& [k, v] : resp.headers) {
            out += k + ": " + v + "\r\n";
            if (strcasecmp(k.c_str(), "Content-Length") == 0) has_length = true;
          }
          // A length set by the handler is kept, so a test can announce one that differs from the
          // body.
          if (!has_length) out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
          out += "Connection: close\r\n\r\n" + resp.body;
        }
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
          // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
          // would end the test process.
          ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
          if (n <= 0) break;
          p += n;
          left -= static_cast<std::size_t>(n);
        }
      }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

}  // namespace zem::test
