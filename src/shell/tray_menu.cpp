/*
 * Describes the notification-area icon and carries out its menu and click actions. `build_tray`
 * gives the description to the platform's tray service, whose callbacks lead back to the two event
 * handlers here. Quit is the conditional path: it first looks for a window with unsaved work and
 * requests the exit only when there is none to ask.
 */
#include "shell/tray_menu.hpp"

#include <fmt/format.h>

#include "core/process_flags.hpp"
#include "platform/window_host.hpp"
#include "shell/startup_log.hpp"
#include "shell/subsystem_hooks.hpp"
#include "shell/unsaved_work.hpp"

namespace zem::shell {

platform::TraySpec tray_spec(const std::shared_ptr<ipc::AppHandle>& app) {
  platform::TraySpec spec;
  spec.id = "elvy-tray";
  // The title claims listening only when this build can listen; the items
  // that need the companion's windows say why they cannot act.
  const bool companion = companion_windows_built();
  spec.tooltip = companion ? "Zemora \u2014 ELVY is listening" : "Zemora \u2014 ELVY voice is not available in this build yet";
  const std::string later = companion ? "" : kNotBuiltSuffix;
  // The ids must match the strings tested in `handle_tray_menu_event`, where an unknown id does
  // nothing. The last field of the companion items enables them, in step with the suffix.
  spec.items = {
      {"tray-open", "Open Zemora"},
      {"tray-holdit", "\u2728 Zoda Ri DO (Voice + Cursor + Mark Screen) [Ctrl+Shift]" + later, companion},
      {"tray-companion", "\u26A1 Bottom Companion Popup [Ctrl \u00D7 2]" + later, companion},
      {"tray-quit", "Quit"},
  };
  // The service reached through the app may keep these callbacks; a strong pointer in them could
  // then keep the app alive in a cycle. Once the app is gone, a click does nothing.
  std::weak_ptr<ipc::AppHandle> weak = app;
  spec.on_menu = [weak](const std::string& id) {
    if (auto a = weak.lock()) handle_tray_menu_event(a, id);
  };
  spec.on_left_click = [weak] {
    if (auto a = weak.lock()) handle_tray_icon_event(a);
  };
  return spec;
}

Status build_tray(const std::shared_ptr<ipc::AppHandle>& app) {
  auto tray = app->services().get<platform::TrayService>();
  if (!tray) return {};
  return tray->create_tray(tray_spec(app));
}

namespace {
void open_main(const std::shared_ptr<ipc::AppHandle>& app) {
  auto host = app->services().get<platform::WindowHost>();
  if (host && host->has_window("main")) platform::bring_forward(*host, "main", false);
}
}  // namespace

void handle_tray_menu_event(const std::shared_ptr<ipc::AppHandle>& app, const std::string& id) {
  if (id == "tray-open") {
    open_main(app);
  } else if (id == "tray-holdit") {
    (void)open_screen_guide(app);
    (void)set_screen_guide_click_through(app, false);
    // Sent even if the two calls above failed, as their results are dropped.
    app->emit("elvy:hold-it:mark-screen", "tray");
  } else if (id == "tray-companion") {
    (void)toggle_companion_popup(app);
  } else if (id == "tray-quit") {
    // Unsaved editor tabs: the page asks save / discard / cancel and quits
    // itself through the quit command.
    if (ask_window_with_unsaved_work(app, {}, "tray")) return;
    // Must be set before the exit is requested: `handle_run_event` refuses an exit with code 0
    // while this flag is false.
    quit_requested.store(true);
    if (auto host = app->services().get<platform::WindowHost>()) host->request_exit(0);
  }
}

bool ask_window_with_unsaved_work(const std::shared_ptr<ipc::AppHandle>& app, std::string_view except,
                                  std::string_view asker) {
  auto host = app->services().get<platform::WindowHost>();
  // Without a window host there is no page to ask, so the caller goes on quitting.
  if (!host) return false;
  // Each pass either asks a live window and returns or removes a stale entry, so the loop ends. If
  // "main" is gone but still listed and another window holds one tab, the first pass forgets
  // "main" and the second asks the other. One call asks one window at most.
  for (auto window = window_with_unsaved_work(except); window;
       window = window_with_unsaved_work(except)) {
    if (!host->has_window(*window)) {
      // A window that went without saying so holds nothing any more.
      forget_unsaved_work(*window);
      continue;
    }
    append_startup_log(fmt::format("{}: quit asks the page first ({} unsaved{})", asker,
                                   unsaved_work_in(*window),
                                   *window == "main" ? std::string() : " in " + *window));
    platform::bring_forward(*host, *window, false);
    app->emit_to(*window, "zem:quit-requested", std::string(asker));
    return true;
  }
  return false;
}

bool tray_available(ipc::AppHandle& app) {
  auto tray = app.services().get<platform::TrayService>();
  return tray && tray->has_host();
}

void handle_tray_icon_event(const std::shared_ptr<ipc::AppHandle>& app) { open_main(app); }

}  // namespace zem::shell
