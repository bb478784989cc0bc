#include "shell/tray_menu.hpp"

#include "core/process_flags.hpp"
#include "platform/window_host.hpp"
#include "shell/subsystem_hooks.hpp"

namespace zem::shell {

platform::TraySpec tray_spec(const std::shared_ptr<ipc::AppHandle>& app) {
  platform::TraySpec spec;
  spec.id = "elvy-tray";
  spec.tooltip = "Zemora \u2014 ELVY is listening";
  spec.items = {
      {"tray-open", "Open Zemora"},
      {"tray-holdit", "\u2728 Zoda Ri DO (Voice + Cursor + Mark Screen) [Ctrl+Shift]"},
      {"tray-companion", "\u26A1 Bottom Companion Popup [Ctrl \u00D7 2]"},
      {"tray-quit", "Quit"},
  };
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
    app->emit("elvy:hold-it:mark-screen", "tray");
  } else if (id == "tray-companion") {
    (void)toggle_companion_popup(app);
  } else if (id == "tray-quit") {
    quit_requested.store(true);
    if (auto host = app->services().get<platform::WindowHost>()) host->request_exit(0);
  }
}

void handle_tray_icon_event(const std::shared_ptr<ipc::AppHandle>& app) { open_main(app); }

}  // namespace zem::shell
