#include "shell/subsystem_hooks.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "bridge/creative_bridge.hpp"
#include "companion/cursor_follower.hpp"
#include "companion/popup_window.hpp"
#include "companion/screen_guide.hpp"
#include "companion/taskbar_lists.hpp"
#include "local_ai/engine_service.hpp"
#include "platform/window_host.hpp"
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

void follow_overlay_cursor(AppPtr app) { companion::follow_overlay_cursor(std::move(app)); }

namespace {
Result<std::shared_ptr<platform::WindowHost>> window_host(const AppPtr& app) {
  if (auto host = app->services().get<platform::WindowHost>()) return host;
  return fail("this program has no desktop windows");
}
}  // namespace

Status create_screen_guide(AppPtr app) { return companion::create_screen_guide(*ZEM_TRY(window_host(app))); }

Status open_screen_guide(AppPtr app) { return companion::open_screen_guide(*ZEM_TRY(window_host(app))); }

Status set_screen_guide_click_through(AppPtr app, bool click_through) {
  return companion::set_screen_guide_click_through(*ZEM_TRY(window_host(app)), click_through);
}

bool companion_windows_built() { return true; }

Result<bool> toggle_companion_popup(AppPtr app) {
  auto host = ZEM_TRY(window_host(app));
  return companion::toggle_companion_popup(
      *host, [&app](const char* event, const Json& payload) { app->emit(event, payload); });
}

Status place_companion_popup(AppPtr app, double width, double height) {
  return companion::place_companion_popup(*ZEM_TRY(window_host(app)), width, height);
}

void recover_taskbar(AppPtr app) {
  const auto delay = std::chrono::milliseconds(app->settings().integer("taskbar_recovery_delay_ms", 500));
  if (auto done = companion::run_taskbar_recovery(*app, delay); !done)
    append_startup_log(fmt::format("taskbar recovery: {}", done.message()));
}

Status restore_native_taskbar(AppPtr app) { return companion::restore_native_taskbar(*app); }

void spawn_instagram_scheduler(AppPtr app) { publishing::spawn_instagram_scheduler(std::move(app)); }
void spawn_engine_idle_watch(AppPtr app) { local_ai::spawn_engine_idle_watch(app); }
void stop_managed_engines(AppPtr app) { local_ai::stop_managed_engines(*app); }

}  // namespace zem::shell
