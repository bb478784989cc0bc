/*
 * Connects the engine supervisor to the application by building its configuration from settings
 * and folders and passing it to the calls that start engines or stop idle ones. The configuration
 * is built again for each start request and each idle check, so both use the settings as read at
 * that moment. The starter and the idle thread hold the application weakly and give up once it is
 * gone.
 */
#include "local_ai/engine_service.hpp"

#include <thread>

#include "companion/python_discovery.hpp"
#include "companion/voice_engine.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::local_ai {

namespace {

std::uint16_t port_setting(const Settings& s, const std::string& key, std::uint16_t fallback) {
  // The range is tested before the cast, because 65537 narrowed to 16 bits would become port 1.
  const auto v = s.integer(key, fallback);
  return v > 0 && v <= 65535 ? static_cast<std::uint16_t>(v) : fallback;
}

}  // namespace

SupervisorConfig supervisor_config(const ipc::AppHandle& app) {
  const Settings& s = app.settings();
  SupervisorConfig c;
  c.launch.local_folder = app.folders().local;
  c.launch.web_origin = kWebViewOrigin;
  const auto voice = companion::voice_engine_config(s, app.folders().local);
  // The callback holds its own copy of voice, so it can run after this function has returned.
  c.launch.locate_voice_files = [voice] { return companion::locate_voice_engine_files(voice); };
  c.launch.find_python = [] { return companion::find_python(); };
  // The values already in a row serve as fallbacks, so a start timeout of zero or less leaves the
  // row's own in place. For the row "voice" the keys are voice_engine_port and
  // voice_engine_start_timeout_s.
  for (auto& row : c.launch.rows) {
    const std::string id(row.id);
    row.port = port_setting(s, id + "_engine_port", row.port);
    const auto t = s.integer(id + "_engine_start_timeout_s", row.start_timeout.count());
    if (t > 0) row.start_timeout = std::chrono::seconds(t);
  }
  c.log_folder = app.folders().local / "engine-logs";
  c.log_max_bytes = companion::engine_log_max_bytes(s);
  c.inherited_path = toolenv::tool_path();
  c.poll_interval = std::chrono::milliseconds(s.integer("engine_poll_interval_ms", 700));
  c.probe_timeout = std::chrono::milliseconds(s.integer("engine_probe_timeout_ms", 3000));
  c.free_timeout = std::chrono::milliseconds(s.integer("engine_free_timeout_ms", 10000));
  c.stop_grace = std::chrono::milliseconds(s.integer("engine_stop_grace_ms", 2000));
  c.idle_limit = std::chrono::seconds(s.integer("engine_idle_limit_s", 900));
  return c;
}

Status AppEngineStarter::ensure_engine_running(std::string_view engine_id) {
  auto app = app_.lock();
  if (!app) return fail("The application is shutting down.");
  auto state = app->states().get<ZemEnginesState>();
  if (!state) panic("state ZemEnginesState is not managed");
  ZEM_TRY(local_ai::ensure_engine_running(*state, supervisor_config(*app), engine_id));
  return {};
}

void spawn_engine_idle_watch(const std::shared_ptr<ipc::AppHandle>& app) {
  const auto every = std::chrono::milliseconds(app->settings().integer("engine_idle_check_ms", 60000));
  std::thread([weak = std::weak_ptr<ipc::AppHandle>(app), every] {
    for (;;) {
      std::this_thread::sleep_for(every);
      // Locked after the sleep and released at the end of each pass, so this detached thread does
      // not keep the application alive while it waits.
      auto held = weak.lock();
      if (!held) return;
      auto state = held->states().get<ZemEnginesState>();
      if (state) (void)stop_idle_engines(*state, supervisor_config(*held), std::chrono::steady_clock::now());
    }
  }).detach();
}

void stop_managed_engines(ipc::AppHandle& app) {
  if (auto state = app.states().get<ZemEnginesState>()) stop_all_engines(*state);
}

}  // namespace zem::local_ai
