// Where the mouse pointer is, for a thread that asks many times a second.
// A watch owns its own connection to the display server and is used by one
// thread only; asking while the pointer rests costs no request to the
// server. Toolkit-free; the X11 backend lives in platform/x11_windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.hpp"

namespace zem::platform {

struct PointerPosition {
  std::int32_t x = 0, y = 0;  // root-window (screen) position, physical pixels
  bool operator==(const PointerPosition&) const = default;
};

class PointerWatch {
 public:
  virtual ~PointerWatch() = default;
  // The pointer's position when it may have moved since the last call (the
  // first call always answers); nullopt while it rests. Waits up to `wait`
  // for motion (or for wake()) when there is none yet.
  virtual Result<std::optional<PointerPosition>> poll(std::chrono::milliseconds wait) = 0;
  // Ends a poll() that waits, from any thread.
  virtual void wake() = 0;
};

class PointerWatchSource {
 public:
  virtual ~PointerWatchSource() = default;
  virtual Result<std::unique_ptr<PointerWatch>> open() = 0;
};

}  // namespace zem::platform
