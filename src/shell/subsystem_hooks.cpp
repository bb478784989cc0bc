#include "shell/subsystem_hooks.hpp"

#include <unistd.h>

#include <string>

#include "bridge/creative_bridge.hpp"
#include "local_ai/engine_service.hpp"
#include "publishing/instagram_scheduler.hpp"
#include "shell/startup_log.hpp"

namespace zem::shell {

namespace {
constexpr char kNotBuilt[] = "not available in this build yet";

void write_stderr(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(2, text.data(), text.size());
}
}  // namespace

GestureGlobals& gesture_globals() {
  static GestureGlobals globals;
  return globals;
}

void run_bridge_background_listener(AppPtr app, std::uint16_t port) {
  bridge::run_bridge_background_listener(app, port);
}

void forward_gesture_events(GestureReceiver events, AppPtr app) {
  while (auto ev = events.recv()) app->emit(ev->first, ev->second);
}

void poll_key_state(KeyReceiver keys) {
  while (keys.recv()) {
  }
}

void run_keyboard_hook() {
  append_startup_log(std::string("hold-it: keyboard hook failed (") + kNotBuilt + ")");
}

void cancel_hold_it_by_shortcut() {}

void follow_overlay_cursor(AppPtr app) { (void)app; }

Status create_screen_guide(AppPtr app) {
  (void)app;
  return fail("the screen guide overlay is {}", kNotBuilt);
}

Status open_screen_guide(AppPtr app) {
  (void)app;
  return fail("the screen guide overlay is {}", kNotBuilt);
}

Status set_screen_guide_click_through(AppPtr app, bool click_through) {
  (void)app;
  (void)click_through;
  return fail("the screen guide overlay is {}", kNotBuilt);
}

bool companion_windows_built() { return false; }

Result<bool> toggle_companion_popup(AppPtr app) {
  (void)app;
  return fail("the companion popup is {}", kNotBuilt);
}

Status place_companion_popup(AppPtr app, double width, double height) {
  (void)app;
  (void)width;
  (void)height;
  return fail("the companion popup is {}", kNotBuilt);
}

void recover_taskbar(AppPtr app) { (void)app; }

Status restore_native_taskbar(AppPtr app) {
  (void)app;
  return {};
}

void spawn_instagram_scheduler(AppPtr app) { publishing::spawn_instagram_scheduler(std::move(app)); }
void spawn_engine_idle_watch(AppPtr app) { local_ai::spawn_engine_idle_watch(app); }
void stop_managed_engines(AppPtr app) { local_ai::stop_managed_engines(*app); }

}  // namespace zem::shell
