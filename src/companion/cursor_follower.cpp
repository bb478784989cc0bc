/*
 * Runs a loop that waits for pointer movement, reapplies stale input regions and emits the new
 * position. Regions come first in a pass, so a wake without movement still serves them. The loop
 * ends once the app is gone.
 */
#include "companion/cursor_follower.hpp"

#include <thread>

#include <fmt/format.h>

#include "companion/input_regions.hpp"

namespace zem::companion {

std::string cursor_move_payload(platform::PointerPosition at) {
  return fmt::format("{{\"x\":{},\"y\":{}}}", at.x, at.y);
}

void CursorFollower::pass(std::chrono::milliseconds wait) {
  auto moved = watch_.poll(wait);
  // Only the atomic bytes are read here; a window is touched only when a
  // command marked its list as needing to be applied again.
  if (host_)
    for (Served w : kServedOrder) (void)apply_stale_regions(*host_, w);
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
  // Without this the thread would keep the app alive and weak.expired() below could never become
  // true.
  app.reset();
  CursorFollower follower(**watch, host.get(), [weak](const char* event, const Json& payload) {
    if (auto a = weak.lock()) a->emit(event, payload);
  });
  platform::PointerWatch* w = watch->get();
  set_regions_waker([w] { w->wake(); });
  for (;;) {
    std::this_thread::sleep_for(kFollowerPeriod);
    if (weak.expired()) break;
    follower.pass(kFollowerIdleWait);
  }
  // The waker holds a bare pointer to the watch, so it is cleared before the watch is destroyed.
  set_regions_waker(nullptr);
}

}  // namespace zem::companion
