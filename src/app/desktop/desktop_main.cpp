#include "app/desktop/desktop_main.hpp"

#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/all_commands.hpp"
#include "app/application.hpp"
#include "context/asset_table.hpp"
#include "core/folders.hpp"
#include "platform/linux/configured_window.hpp"
#include "platform/linux/desktop_host.hpp"
#include "platform/linux/desktop_services.hpp"
#include "platform/linux/embedded_assets.hpp"
#include "platform/linux/host_dialogs.hpp"
#include "platform/linux/secure_storage.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/panic_hook.hpp"
#include "shell/setup_hook.hpp"
#include "shell/single_instance.hpp"
#include "shell/startup.hpp"
#include "shell/startup_log.hpp"
#include "shell/window_events.hpp"

namespace zem::app::desktop {

namespace fs = std::filesystem;

namespace {

bool have_display() {
  const char* x = std::getenv("DISPLAY");
  return x && *x;
}

int error_box_mode(const std::string& text) {
  if (have_display() && gtk_init_check(nullptr, nullptr)) {
    platform::linux_host::show_gtk_error_box(shell::kErrorBoxCaption, text);
    return 0;
  }
  std::string line = text + "\n";
  (void)!::write(2, line.data(), line.size());
  return 0;
}

[[noreturn]] void build_failed(const std::string& error) {
  shell::append_startup_log(fmt::format("builder: build failed: {}", error));
  shell::show_error_box(shell::build_failure_box_text(error));
  std::_Exit(1);
}

// No display: no web-runtime hint, but how to start a desktop program.
[[noreturn]] void no_display(const std::string& error) {
  shell::append_startup_log(fmt::format("builder: build failed: {}", error));
  shell::show_error_box(shell::no_display_box_text(error));
  std::_Exit(1);
}

// The table the windows are served from: the embedded one, or a file named
// by the "asset_table_file" setting (a front end under development), mapped
// and kept in `storage`.
Result<context::AssetTable> load_assets(const Settings& settings,
                                        std::unique_ptr<platform::linux_host::MappedAssetFile>& storage) {
  if (auto file = settings.text_opt("asset_table_file")) {
    storage = ZEM_TRY(platform::linux_host::map_asset_file(*file));
    return context::AssetTable::open(storage->bytes());
  }
  return context::AssetTable::open(platform::linux_host::embedded_asset_blob());
}

}  // namespace

int desktop_main(const std::vector<std::string>& args) {
  if (args.size() >= 3 && args[1] == shell::kErrorBoxFlag) return error_box_mode(args[2]);

  // Global key grabs, synthetic input and root capture need X11.
  ::setenv("GDK_BACKEND", "x11", 1);
  // Only a start with the driver's own switch can be driven through
  // WebDriver; any other start drops what would open the web views to it.
  platform::linux_host::HostOptions host_options;
  host_options.automation = std::find(args.begin() + 1, args.end(), "--automation") != args.end();
  platform::linux_host::prepare_web_runtime_environment(host_options);

  shell::StartupHooks hooks;
  hooks.web_runtime_line = [] { return platform::linux_host::web_runtime_line(); };
  shell::StartupResult startup = shell::run_startup_steps(args, hooks);
  // Fatal errors show their box through a fresh copy of this program.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  shell::set_error_box_program(ec ? fs::path("/proc/self/exe") : exe);

  auto app = build_application(nullptr, startup.initial_workspace);

  // Building: the event loop first, then the single-instance hand-over, then
  // the rest of the host.
  if (!have_display()) no_display("cannot open a display: DISPLAY is not set");
  if (!gtk_init_check(nullptr, nullptr))
    no_display(fmt::format("cannot open the display {}", std::getenv("DISPLAY")));

  auto temp_root = app->folders().ensure_temp_root();
  if (!temp_root) build_failed(temp_root.message());
  std::string cwd = fs::current_path(ec).string();
  auto instance = shell::SingleInstance::acquire_or_forward(*temp_root, {args, cwd}, std::chrono::seconds(15));
  if (!instance) build_failed(instance.message());
  if (!*instance) std::_Exit(0);

  std::unique_ptr<platform::linux_host::MappedAssetFile> asset_storage;
  auto assets = load_assets(app->settings(), asset_storage);
  if (!assets) build_failed(fmt::format("the embedded front end cannot be read: {}", assets.message()));

  platform::linux_host::HostHooks host_hooks;
  std::weak_ptr<ipc::AppHandle> weak = app;
  host_hooks.window_event = [weak](const std::string& label, const shell::WindowEvent& ev) {
    auto a = weak.lock();
    return a ? shell::handle_window_event(a, label, ev) : false;
  };
  host_hooks.page_load = [weak](const std::string& label, shell::PageLoadEvent ev, const std::string& url) {
    if (auto a = weak.lock()) shell::handle_page_load(a, label, ev, url);
  };
  host_hooks.web_process_terminated = [](const std::string& label, const std::string& reason, bool reloading) {
    shell::append_startup_log(fmt::format("web-process: label={} reason={} -> {}", label, reason,
                                          reloading ? "reloading" : "left blank (keeps failing)"));
  };
  host_hooks.run_event = [weak](const shell::RunEvent& ev) {
    auto a = weak.lock();
    return a ? shell::handle_run_event(a, ev) : false;
  };
  host_hooks.log = [](const std::string& line) { shell::append_startup_log(line); };
  const context::AppContext context = startup.context;
  if (host_options.automation) shell::append_startup_log("automation: allowed (started with --automation)");
  auto host = std::make_shared<platform::linux_host::DesktopHost>(app, all_commands(), context, std::move(*assets),
                                                                  host_hooks, host_options);
  app->services().provide<platform::WindowHost>(host);
  // The desktop keeps its master key in the keyring when one answers.
  app->services().provide<secrets::DataProtection>(platform::linux_host::make_linux_data_protection(app->folders().local));
  app->set_event_sink(host);

  (**instance).serve([weak, host](shell::LaunchMessage m) {
    host->run_on_window_thread([&] {
      if (auto a = weak.lock()) shell::handle_second_launch(a, m.argv, m.cwd);
    });
  });
  app->services().provide<platform::GlobalShortcutService>(
      platform::linux_host::make_x11_shortcuts([weak](const platform::Shortcut& s, platform::ShortcutState st) {
        if (auto a = weak.lock()) shell::handle_global_shortcut(a, s, st);
      }));
  app->services().provide<platform::TrayService>(
      platform::linux_host::make_tray(context.default_window_icon, app->folders().cache / "icons"));
  shell::append_startup_log("builder: build succeeded");

  // Ready: the configured windows, then the setup hook, then the ready event.
  for (const auto& spec_config : context.config.windows) {
    platform::WindowSpec spec = platform::linux_host::configured_window(spec_config);
    spec.visible = false;  // the setup shows it, unless launched with --hidden
    if (auto made = host->create_window(spec); !made)
      panic(fmt::format("failed to create window {}: {}", spec.label, made.message()));
  }
  if (auto setup = shell::setup_hook(app); !setup) panic(setup.message());
  shell::handle_run_event(app, {shell::RunEvent::Kind::Ready, std::nullopt});
  host->run();
}

}  // namespace zem::app::desktop
