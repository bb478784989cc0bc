// The cursor follower: a thread that tells the web views where the mouse is
// ("elvy:cursor:move", only when it moved) and puts a served window's input
// regions back after its click-through was changed by hand. The X server
// tests clicks against the regions itself, so the follower needs no window
// positions and, while nothing changes, makes no request at all and sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/json.hpp"
#include "ipc/app_handle.hpp"
#include "platform/pointer_watch.hpp"
#include "platform/window_host.hpp"

namespace zem::companion {

inline constexpr char kCursorMoveEvent[] = "elvy:cursor:move";
// At most one pass per period; while nothing happens a pass sleeps up to
// the idle wait in the kernel instead of waking every period.
inline constexpr std::chrono::milliseconds kFollowerPeriod{16};
inline constexpr std::chrono::milliseconds kFollowerIdleWait{1000};

// {"x":X,"y":Y} with no spaces; sent as a JSON string, not an object.
std::string cursor_move_payload(platform::PointerPosition at);

class CursorFollower {
 public:
  using Emit = std::function<void(const char* event, const Json& payload)>;
  // `host` may be null (no windows: only the events go out).
  CursorFollower(platform::PointerWatch& watch, platform::WindowHost* host, Emit emit)
      : watch_(watch), host_(host), emit_(std::move(emit)) {}

  // One pass of the loop (without its sleep); waits up to `wait` for the
  // pointer to move or a region list to go stale.
  void pass(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

 private:
  platform::PointerWatch& watch_;
  platform::WindowHost* host_;
  Emit emit_;
  platform::PointerPosition last_{-1, -1};
};

// The thread body: runs until the process ends; returns at once when this
// program has no pointer watch or it cannot be opened.
void follow_overlay_cursor(std::shared_ptr<ipc::AppHandle> app);

}  // namespace zem::companion
