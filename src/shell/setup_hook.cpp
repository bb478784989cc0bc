/*
 * Brings the application up in a fixed order, with small parsers for the port file and the
 * arguments. setup_hook does the window, shortcut and tray work on the calling thread and hands
 * long-running work to the runtime or to detached threads. Those tasks hold the shared application
 * handle, so it outlives this call. The tray is built before the main window is shown or hidden,
 * because that choice depends on whether a tray is available.
 */
#include "shell/setup_hook.hpp"

#include "core/environment.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/panic.hpp"
#include "core/utf8.hpp"
#include "platform/shell_integration.hpp"
#include "platform/window_host.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/startup_log.hpp"
#include "shell/subsystem_hooks.hpp"
#include "shell/tray_menu.hpp"

namespace zem::shell {

namespace fs = std::filesystem;

// Reads "+8080" with a trailing newline as 8080; "65536", "-1", "80a" and a lone "+" give nothing.
// 0 is accepted.
std::optional<std::uint16_t> parse_bridge_port(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value at 65535 or less before the next multiplication, so it
    // peaks at 655359 and a long run of digits cannot overflow 32 bits.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The whole argument has to match, so "--hidden=1" does not count.
bool launched_hidden(const std::vector<std::string>& argv) {
  for (const auto& a : argv)
    if (a == "--hidden") return true;
  return false;
}

bool launched_hidden() { return launched_hidden(process_arguments()); }

// The separator goes before every item but the first, so an empty list gives "[]".
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(items[i]);
  }
  return out + "]";
}

namespace {

// A missing file, a read error or text that is not a port means there is nothing to resume, and
// start-up goes on without a log line.
void resume_bridge(const std::shared_ptr<ipc::AppHandle>& app) {
  const fs::path file = app->folders().local / kBridgePortFile;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return;
  auto port = parse_bridge_port(s.str());
  if (!port) return;
  app->runtime().spawn([app, p = *port] { run_bridge_background_listener(app, p); });
}

// Stores the handle and fresh timing state before any thread starts, since the threads share
// gesture_globals. The two locks are taken one after the other and never held together.
void start_gesture_threads(const std::shared_ptr<ipc::AppHandle>& app) {
  auto& g = gesture_globals();
  {
    std::lock_guard lock(g.app_mu);
    g.app = app;
  }
  {
    std::lock_guard lock(g.timing_mu);
    g.timing = GestureTimingState{};
  }
  auto [gesture_tx, gesture_rx] = GestureChannel::make();
  // The sending end is published before the thread that reads the other end starts. If the channel
  // is refused, no thread is started.
  if (!g.gesture_event_channel.set(gesture_tx)) return;
  auto spawn = [](auto fn) {
    try {
      std::thread(std::move(fn)).detach();
    } catch (const std::system_error&) {
      panic("failed to spawn thread");
    }
  };
  // The receiving end is moved into the thread, which makes that thread its one owner.
  spawn([rx = std::move(gesture_rx), app]() mutable { forward_gesture_events(std::move(rx), app); });
  auto [key_tx, key_rx] = KeyChannel::make();
  if (!g.key_event_channel.set(key_tx)) return;
  spawn([rx = std::move(key_rx)]() mutable { poll_key_state(std::move(rx)); });
  spawn([] { run_keyboard_hook(); });
  spawn([app] { follow_overlay_cursor(app); });
}

// Turns autostart on once per user folder. The marker is written only after enable succeeds, so a
// failed attempt is repeated at the next start, while a user who later switches autostart off is
// not overruled.
void first_run_autostart(const std::shared_ptr<ipc::AppHandle>& app) {
  const fs::path roaming = app->folders().roaming;
  // Without a roaming folder the marker path would be relative to the current folder, so nothing
  // is tried.
  if (roaming.empty()) return;
  std::error_code ec;
  const fs::path marker = roaming / platform::kAutostartMarker;
  if (fs::exists(marker, ec)) return;
  auto autostart = app->services().get<platform::AutostartService>();
  Status enabled = autostart ? autostart->enable() : Status(fail(platform::kAutostartUnavailable));
  if (!enabled) {
    append_startup_log(fmt::format("autostart: setup failed: {}", enabled.message()));
    return;
  }
  // If the marker cannot be saved, autostart stays on and the next start enables it again.
  fs::create_directories(roaming, ec);
  if (ec || !write_file_atomic(marker, "1"))
    append_startup_log("autostart: could not save initialization marker");
}

}  // namespace

Status setup_hook(const std::shared_ptr<ipc::AppHandle>& app) {
  resume_bridge(app);

  auto host = app->services().get<platform::WindowHost>();
  std::vector<std::string> labels = host ? host->window_labels() : std::vector<std::string>{};
  append_startup_log(fmt::format("setup: webview windows initialized: {}", debug_list(labels)));

  auto shortcuts = app->services().get<platform::GlobalShortcutService>();
  for (const auto& row : shortcut_table()) {
    if (shortcuts) (void)shortcuts->register_shortcut(row.shortcut);
    append_startup_log(fmt::format("setup: registered global shortcut {}", row.label));
  }

  start_gesture_threads(app);

  // A failure here returns at once, so the window choice, the screen guide and the background
  // tasks below do not run.
  ZEM_CHECK(build_tray(app));

  // A normal start brings the window forward. With "--hidden" it is hidden only if a tray exists
  // to bring it back from.
  if (host && host->has_window("main")) {
    if (!launched_hidden()) {
      platform::bring_forward(*host, "main", true);
    } else if (tray_available(*app)) {
      (void)host->hide("main");
    } else {
      // A start at log-on on a desktop without a notification area: on the
      // task bar, minimised, rather than running out of the user's reach.
      (void)host->show("main");
      (void)host->minimize("main");
      append_startup_log("setup: no tray on this desktop; started minimized instead of hidden");
    }
  }

  if (auto guide = create_screen_guide(app))
    append_startup_log("setup: Zoda Ri DO screen guide initialized hidden");
  else
    append_startup_log(
        fmt::format("setup: failed to initialize Zoda Ri DO screen guide: {}", guide.message()));

  app->runtime().spawn([app] { recover_taskbar(app); });
  first_run_autostart(app);
  spawn_instagram_scheduler(app);
  spawn_engine_idle_watch(app);
  return {};
}

}  // namespace zem::shell
