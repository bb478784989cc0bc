/*
 * Reports the shortcuts as fixed text plus two live flags, and starts an orderly exit.
 */
#include "shell/shortcut_diagnostics.hpp"

#include "core/process_flags.hpp"
#include "platform/window_host.hpp"

namespace zem::shell {

// The chord texts are written out here and not read from shortcut_table, so changing Ctrl+Shift+H
// or Ctrl+Shift+M there means changing them here too. The flags are loaded one after the other and
// may reflect slightly different moments.
JsonMap shortcut_diagnostics() {
  const bool hook = native_hook_initialized.load();
  const bool voice = hold_it_active.load();
  JsonMap shortcuts = JsonMap::object();
  shortcuts["chat_toggle"] = "Ctrl x 2 (double-tap) or Ctrl + Shift + H";
  shortcuts["companion_cursor"] = "Ctrl + Shift (Zoda Ri DO)";
  shortcuts["mark_screen_chord"] = "Ctrl + Shift hold, then mark with the mouse";
  shortcuts["primary"] = "Ctrl + Shift (Immediate): Vavu Zu Screen Eye & Voice Capture";
  shortcuts["release"] = "Ctrl or Shift (Release): Finalize Voice & Screen Capture";
  shortcuts["studio_open"] = "Ctrl + Shift + M (Zemora Studio)";
  JsonMap out = JsonMap::object();
  out["immutable"] = true;
  out["locked"] = true;
  out["native_hook_initialized"] = hook;
  out["shortcuts"] = std::move(shortcuts);
  out["standard_hotkey"] = "Ctrl + Shift";
  out["target_os"] = "windows";
  out["voice_active"] = voice;
  return out;
}

void quit_zemora(ipc::AppHandle& app) {
  // Raised before the exit request, so code that runs during the exit already sees it.
  quit_requested.exchange(true);
  if (auto host = app.services().get<platform::WindowHost>()) host->request_exit(0);
}

}  // namespace zem::shell
