// A small HTTP/1.1 server on 127.0.0.1 for tests that stand in for a remote
// service. Each request is handed to the handler on the server's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zem::test {

struct FakeRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive, "" when absent
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Raw bytes to send instead of a formatted response (for broken peers).
  std::string raw;
  bool close_without_answer = false;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  int requests_served() const { return served_.load(); }

 private:
  void serve();
  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

}  // namespace zem::test
