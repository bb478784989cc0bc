// The bridge's HTTP/1.1 server: one listener on the loopback address, one
// session per connection, the route table's handlers, the connection bounds
// of BridgeSettings and a graceful stop with a deadline.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.hpp"

namespace zem::bridge {

struct BridgeContext;

class BridgeServer {
 public:
  virtual ~BridgeServer() = default;
  // The bound port (the settings' port, or the system's pick for 0).
  virtual std::uint16_t port() const = 0;
  // Starts the I/O threads; requests are served from here on.
  virtual void run() = 0;
  // Closes the listener before returning, then lets open connections finish
  // the request they are serving (until the drain deadline) in the
  // background. Safe to call more than once, from any thread.
  virtual void stop() = 0;
};

// Binds the listener of `context.settings` (not yet serving). Fails with
// "Could not open local bridge: {}" and the system's text.
Result<std::shared_ptr<BridgeServer>> open_bridge_server(std::shared_ptr<BridgeContext> context);

}  // namespace zem::bridge
