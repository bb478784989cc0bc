// Raw TCP clients on 127.0.0.1 for tests that judge a server's exact bytes
// or how it treats slow, idle and refused connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zem::test {

class RawSocket {
 public:
  // Connects at once; connected() is false when the port refused.
  explicit RawSocket(std::uint16_t port);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Everything the peer writes until it closes; nothing when it does not
  // close within `timeout`.
  std::optional<std::string> read_to_close(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int fd_ = -1;
};

// Sends `request` on a fresh connection and reads the answer to the close.
std::optional<std::string> raw_exchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A request with a Host of the listener and the given extra header lines
// ("Name: value\r\n" each) and body, with its Content-Length.
std::string loopback_request(std::string_view method, std::string_view target, std::uint16_t port,
                             std::string_view body = {}, std::string_view extra_headers = {});

}  // namespace zem::test
