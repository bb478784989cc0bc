/*
 * Decides what follows from window, program and page-load events, and logs them. From the window
 * and run handlers, true holds back the default action, such as closing or exiting, and false lets
 * it proceed. `quit_requested` links the two: once it is set, close and exit requests pass. Until
 * then the main window is only hidden or minimised, and an exit is refused unless it carries the
 * restart code.
 */
#include "shell/window_events.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/process_flags.hpp"
#include "core/utf8.hpp"
#include "platform/window_host.hpp"
#include "shell/startup_log.hpp"
#include "shell/subsystem_hooks.hpp"
#include "guard/workspace_state.hpp"
#include "ipc/window_labels.hpp"
#include "shell/tray_menu.hpp"
#include "shell/unsaved_work.hpp"

namespace zem::shell {

namespace {

void replace_companion_popup(const std::shared_ptr<ipc::AppHandle>& app) {
  auto host = app->services().get<platform::WindowHost>();
  const char* popup = "elvy-companion-popup";
  if (!host || !host->has_window(popup)) return;
  auto visible = host->is_visible(popup);
  // Two checks in one: a failed query is treated like a hidden popup.
  if (!visible || !*visible) return;
  auto size = host->inner_size(popup);
  auto scale = host->scale_factor(popup);
  // Dividing by the scale turns the measured size into the units the placement takes: 600 by 300
  // at scale 1.5 becomes 400 by 200. The negated test also rejects a NaN scale, which `*scale <=
  // 0` would let through.
  if (!size || !scale || !(*scale > 0)) return;
  (void)place_companion_popup(app, size->width / *scale, size->height / *scale);
}

}  // namespace

bool handle_window_event(const std::shared_ptr<ipc::AppHandle>& app, const std::string& label,
                         const WindowEvent& event) {
  using Kind = WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Focused:
      append_startup_log(
          fmt::format("window-event: {} focused={}", label, event.focused ? "true" : "false"));
      if (label == "main" && event.focused) replace_companion_popup(app);
      return false;
    case Kind::CloseRequested: {
      // Comes before the rules for each label; otherwise the main window and the companion windows
      // would answer a quit by hiding, and hold it up.
      if (quit_requested.load()) {
        append_startup_log(fmt::format("window-event: {} close-requested -> quitting cleanly", label));
        return false;
      }
      auto host = app->services().get<platform::WindowHost>();
      if (label == "main") {
        // Hidden with no notification area to bring it back from, the
        // program would run where the user cannot reach it: minimise.
        if (!tray_available(*app)) {
          if (host) (void)host->minimize(label);
          append_startup_log("window-event: main close-requested -> minimized (no tray on this desktop)");
          return true;
        }
        // The close is held back even if hiding fails or there is no host.
        if (host) (void)host->hide(label);
        append_startup_log(
            "window-event: main close-requested -> hidden to tray (ELVY companion stays active at "
            "OS level)");
        return true;
      }
      // These windows are hidden, not destroyed, so they still exist afterwards; that is why
      // `replace_companion_popup` tests visibility as well as existence.
      if (label == "elvy-companion-popup" || label == "elvy-screen-guide") {
        if (host) (void)host->hide(label);
        return true;
      }
      if (ipc::is_further_main_window(label)) {
        // A further main window closes for good; with unsaved tabs its page
        // asks first and closes itself once they are saved or discarded.
        if (unsaved_work_in(label) > 0) {
          append_startup_log(fmt::format("window-event: {} close-requested -> the page asks first ({} unsaved)",
                                         label, unsaved_work_in(label)));
          app->emit_to(label, "zem:close-requested", "window");
          return true;
        }
        append_startup_log(fmt::format("window-event: {} close-requested -> closing the window", label));
        return false;
      }
      append_startup_log(fmt::format("window-event: {} close-requested -> quitting cleanly", label));
      return false;
    }
    case Kind::Destroyed:
      append_startup_log(fmt::format("window-event: {} destroyed", label));
      // Only further main windows are cleared here. A count left behind would make a later quit
      // find a window that no longer exists.
      if (ipc::is_further_main_window(label)) {
        // Its folder and its unsaved count go with it.
        if (auto workspaces = app->states().get<guard::WindowWorkspaces>()) workspaces->forget(label);
        forget_unsaved_work(label);
      }
      return false;
    case Kind::Other:
      return false;
  }
  return false;
}

bool handle_run_event(const std::shared_ptr<ipc::AppHandle>& app, const RunEvent& event) {
  using Kind = RunEvent::Kind;
  switch (event.kind) {
    case Kind::Ready:
      append_startup_log("run-event: ready");
      return false;
    case Kind::ExitRequested: {
      append_startup_log(fmt::format("run-event: exit-requested code={}",
                                     event.code ? fmt::format("Some({})", *event.code) : "None"));
      if (quit_requested.load()) return false;
      // A missing code never equals the constant, so it does not count as a restart and the exit
      // is refused below.
      if (event.code == kRestartExitCode) return false;
      append_startup_log("run-event: prevented exit (staying alive in background/tray)");
      return true;
    }
    case Kind::Exit: {
      // Engines are stopped before the taskbar is restored. A failed restore is only logged, and
      // the exit goes on.
      stop_managed_engines(app);
      if (auto restored = restore_native_taskbar(app); !restored)
        append_startup_log(fmt::format("taskbar restore on quit: {}", restored.message()));
      append_startup_log("run-event: exit");
      return false;
    }
    case Kind::Other:
      return false;
  }
  return false;
}

std::string url_for_log(std::string_view url) {
  // Drops query and fragment so that their values stay out of the log: "index.html?tab=2#top"
  // becomes "index.html". With neither present, `cut` is npos and substr keeps the whole text.
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

void handle_page_load(const std::shared_ptr<ipc::AppHandle>& app, const std::string& label,
                      PageLoadEvent event, std::string_view url) {
  const bool finished = event == PageLoadEvent::Finished;
  append_startup_log(fmt::format("page-load: label={} event={} url={}", label,
                                 finished ? "Finished" : "Started", url_for_log(url)));
  // Runs at each finished load of the main page, so a reloaded page is told its folder again.
  if (label != "main" || !finished) return;
  auto state = app->states().get<guard::ActiveWorkspaceState>();
  if (!state) return;
  auto root = state->root();
  if (!root) return;
  // Linux paths may hold bytes that are not valid UTF-8; the text sent to the page is converted,
  // so for such a path it can differ from the real name.
  std::string text = utf8_lossy(root->string());
  append_startup_log(fmt::format("page-load: emitting zem:open-workspace for {}", text));
  app->emit_to(ipc::kMainWindowLabel, "zem:open-workspace", text);
}

}  // namespace zem::shell
