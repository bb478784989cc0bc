/*
 * Connects the shell to the companion, gesture, bridge, publishing and local-engine subsystems,
 * mostly by looking up a platform service on the app handle and forwarding the call. The gesture
 * part has a flow of its own: `run_keyboard_hook` turns key reports into events on one channel,
 * `poll_key_state` feeds them to a single gesture machine, and the machine's events leave through
 * a second channel. Channels and app handle are found through `gesture_globals`, so they must be
 * in place before the hook starts, or it logs a failure and returns.
 */
#include "shell/subsystem_hooks.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "automation/input_executor.hpp"
#include "automation/keyboard_gesture.hpp"
#include "bridge/creative_bridge.hpp"
#include "companion/cursor_follower.hpp"
#include "companion/popup_window.hpp"
#include "companion/screen_guide.hpp"
#include "companion/taskbar_lists.hpp"
#include "core/process_flags.hpp"
#include "local_ai/engine_service.hpp"
#include "platform/key_source.hpp"
#include "platform/window_host.hpp"
#include "publishing/instagram_scheduler.hpp"
#include "shell/startup_log.hpp"

namespace zem::shell {

namespace {
// The line feed is joined on first so that text and ending go out in one write; a failed write is
// ignored.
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

namespace {

// Copies the pointer under the lock: the caller then works without holding `app_mu`, and its copy
// keeps the app alive. Null until an app has been set.
AppPtr gesture_app() {
  auto& g = gesture_globals();
  std::lock_guard lock(g.app_mu);
  return g.app;
}

// Hands the machine's request to the window thread. The closure owns both `app` and `host`, since
// it may run after this function has returned; without either of them the task is dropped.
void run_window_task(automation::WindowTask task) {
  AppPtr app = gesture_app();
  if (!app) return;
  auto host = app->services().get<platform::WindowHost>();
  if (!host) return;
  host->run_on_window_thread([task, app, host] {
    switch (task) {
      case automation::WindowTask::FinishMarking:
        // The order matters: while a hold is active the marking flag is not touched. The exchange
        // lets just one task do the release, so if two are queued, the first reads true and hides
        // the guide and the second reads false and does nothing.
        if (!hold_it_active.load() && companion::marking_input_active.exchange(false)) {
          append_startup_log("hold-it: native marking input released");
          companion::hide_screen_guide(*host);
        }
        break;
      case automation::WindowTask::HideGuideAfterEscape:
        if (companion::screen_guide_is_visible(*host)) companion::hide_screen_guide(*host);
        break;
      case automation::WindowTask::TogglePopup:
        (void)toggle_companion_popup(app);
        break;
    }
  });
}

// Built once, on first use, and shared by the polling thread and the shortcut. The callbacks look
// up the app and the channel at each call instead of capturing them, so values set after the
// machine was built still take effect.
automation::GestureMachine& gesture_machine() {
  static automation::GestureMachine machine([] {
    automation::GestureEnv env;
    // An empty result means the key state is unknown, which differs from a PhysicalKeys with three
    // false fields, meaning none of them is held.
    env.physical = []() -> std::optional<automation::PhysicalKeys> {
      // Our own synthetic keys are held on the keyboard for a moment too.
      if (automation::own_synthetic_input_recent()) return std::nullopt;
      AppPtr app = gesture_app();
      auto state = app ? app->services().get<platform::KeyboardState>() : nullptr;
      if (!state) return std::nullopt;
      auto held = state->read();
      if (!held) return std::nullopt;
      return automation::PhysicalKeys{held->ctrl, held->shift, held->escape};
    };
    // `name` is only a view, so it is copied into the event before it is queued. Without a channel
    // the event is dropped.
    env.queue = [](std::string_view name, Json payload) {
      if (auto tx = gesture_globals().gesture_event_channel.get())
        tx->send(GestureEvent(std::string(name), std::move(payload)));
    };
    env.log = [](std::string_view line) { append_startup_log(line); };
    env.to_window_thread = run_window_task;
    env.hold_active = &hold_it_active;
    return env;
  }());
  return machine;
}

}  // namespace

void poll_key_state(KeyReceiver keys) {
  auto& machine = gesture_machine();
  for (;;) {
    // Each key event restarts the wait, so the timeout step runs only after a full interval
    // without keys.
    if (auto ev = keys.recv_for(automation::kPollInterval)) {
      machine.on_key_event(*ev);
      continue;
    }
    // An empty receive can mean a timeout or a closed channel; this check tells them apart and
    // ends the thread body.
    if (keys.closed()) return;
    machine.on_poll_timeout();
  }
}

void run_keyboard_hook() {
  AppPtr app = gesture_app();
  auto watch = app ? app->services().get<platform::KeyboardWatch>() : nullptr;
  auto tx = gesture_globals().key_event_channel.get();
  if (!watch || !tx) {
    append_startup_log("hold-it: keyboard hook failed (no keyboard watch on this desktop)");
    write_stderr("[KEYBOARD_GESTURE] Failed to start the keyboard watch! Error: no keyboard watch on this desktop");
    return;
  }
  // Stays here while the watch runs: the first callback reports that listening began, the second
  // handles each report. `tx` is captured by reference, so neither callback may outlive this call.
  Status ended = watch->run(
      [] {
        native_hook_initialized.store(true);
        append_startup_log("hold-it: native keyboard hook active");
        write_stderr("[KEYBOARD_GESTURE] Native X11 raw keyboard watch active and listening.");
      },
      [&tx](const platform::KeyReport& report) {
        if (auto ev = automation::gesture_report(report, automation::own_synthetic_input_recent())) tx->send(*ev);
      });
  // Clears the flag and learns in the same step whether listening ever began. Only a watch that
  // failed before that point is reported as a failed start; one that ends later leaves no line
  // here.
  const bool was_listening = native_hook_initialized.exchange(false);
  if (!ended && !was_listening) {
    append_startup_log(fmt::format("hold-it: keyboard hook failed ({})", ended.message()));
    write_stderr(fmt::format("[KEYBOARD_GESTURE] Failed to start the keyboard watch! Error: {}", ended.message()));
  }
}

void cancel_hold_it_by_shortcut() { gesture_machine().cancel_by_shortcut(); }

void follow_overlay_cursor(AppPtr app) { companion::follow_overlay_cursor(std::move(app)); }

namespace {
// Turns a missing service into a failed result, which the callers below pass on through ZEM_TRY
// before they touch any window.
Result<std::shared_ptr<platform::WindowHost>> window_host(const AppPtr& app) {
  if (auto host = app->services().get<platform::WindowHost>()) return host;
  return fail("this program has no desktop windows");
}
}  // namespace

Status create_screen_guide(AppPtr app) { return companion::create_screen_guide(*ZEM_TRY(window_host(app))); }

Status open_screen_guide(AppPtr app) {
  // May be null, in which case the guide gets a null capturer; the local pointer holds the service
  // for the length of the call.
  auto capturer = app->services().get<platform::ScreenCapturer>();
  return companion::open_screen_guide(*ZEM_TRY(window_host(app)), capturer.get());
}

Status set_screen_guide_click_through(AppPtr app, bool click_through) {
  return companion::set_screen_guide_click_through(*ZEM_TRY(window_host(app)), click_through);
}

// While this is true, the tray enables its companion items and leaves off the "not available"
// suffix.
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
  // 500 ms is the fallback handed to the settings lookup.
  const auto delay = std::chrono::milliseconds(app->settings().integer("taskbar_recovery_delay_ms", 500));
  if (auto done = companion::run_taskbar_recovery(*app, delay); !done)
    append_startup_log(fmt::format("taskbar recovery: {}", done.message()));
}

Status restore_native_taskbar(AppPtr app) { return companion::restore_native_taskbar(*app); }

void spawn_instagram_scheduler(AppPtr app) { publishing::spawn_instagram_scheduler(std::move(app)); }
void spawn_engine_idle_watch(AppPtr app) { local_ai::spawn_engine_idle_watch(app); }
void stop_managed_engines(AppPtr app) { local_ai::stop_managed_engines(*app); }

}  // namespace zem::shell
