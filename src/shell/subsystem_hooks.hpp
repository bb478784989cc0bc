// Calls the shell makes into subsystems that live elsewhere (companion
// windows, keyboard gestures, local engines, publishing, the bridge). Each
// does only what can be done before its subsystem is part of the build; the
// owning subsystem replaces the body.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.hpp"
#include "ipc/app_handle.hpp"
#include "shell/gesture_channels.hpp"

namespace zem::shell {

using AppPtr = std::shared_ptr<ipc::AppHandle>;

// Bridge: starts the loopback server on `port`; a failed start goes to
// standard error as "Corvanta background listener unavailable: {}".
void run_bridge_background_listener(AppPtr app, std::uint16_t port);

// Keyboard gestures (thread bodies, in the order the setup starts them).
void forward_gesture_events(GestureReceiver events, AppPtr app);
void poll_key_state(KeyReceiver keys);
void run_keyboard_hook();
void cancel_hold_it_by_shortcut();

// Companion windows.
void follow_overlay_cursor(AppPtr app);
Status create_screen_guide(AppPtr app);
Status open_screen_guide(AppPtr app);
Status set_screen_guide_click_through(AppPtr app, bool click_through);
Result<bool> toggle_companion_popup(AppPtr app);
// Whether this build has the companion's windows and voice (the popup, the
// screen guide, listening); the tray says so while it has not.
bool companion_windows_built();
Status place_companion_popup(AppPtr app, double width, double height);
void recover_taskbar(AppPtr app);
Status restore_native_taskbar(AppPtr app);

// Publishing and local engines.
void spawn_instagram_scheduler(AppPtr app);
void spawn_engine_idle_watch(AppPtr app);
void stop_managed_engines(AppPtr app);

}  // namespace zem::shell
