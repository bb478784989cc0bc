#include "companion/cursor_follower.hpp"

#include <thread>

#include <fmt/format.h>

#include "companion/input_regions.hpp"

namespace zem::companion {

std::string cursor_move_payload(platform::PointerPosition at) {
  return fmt::format("{{\"x\":{},\"y\":{}}}", at.x, at.y);
}

void CursorFollower::pass() {
  // Only the atomic bytes are read here; a window is touched only when a
  // command marked its list as needing to be applied again.
  if (host_)
    for (Served w : kServedOrder) (void)apply_stale_regions(*host_, w);
  auto moved = watch_.poll();
  if (!moved || !*moved) return;
  if (**moved == last_) return;
  last_ = **moved;
  if (emit_) emit_(kCursorMoveEvent, Json(cursor_move_payload(last_)));
}

void follow_overlay_cursor(std::shared_ptr<ipc::AppHandle> app) {
  auto source = app->services().get<platform::PointerWatchSource>();
  if (!source) return;
  auto watch = source->open();
  if (!watch) return;
  auto host = app->services().get<platform::WindowHost>();
  std::weak_ptr<ipc::AppHandle> weak = app;
  app.reset();
  CursorFollower follower(**watch, host.get(), [weak](const char* event, const Json& payload) {
    if (auto a = weak.lock()) a->emit(event, payload);
  });
  for (;;) {
    std::this_thread::sleep_for(kFollowerPeriod);
    if (weak.expired()) return;
    follower.pass();
  }
}

}  // namespace zem::companion
