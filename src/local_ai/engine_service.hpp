// The local engines as the rest of the application reaches them: the
// supervisor's configuration from the settings, the starter the bridge's
// image relay uses, the idle stopper and the stop at exit.
#pragma once

#include <memory>

#include "bridge/local_engine_starter.hpp"
#include "ipc/app_handle.hpp"
#include "local_ai/engine_supervisor.hpp"

namespace zem::local_ai {

// The origin the web views are served from, which the motion engine must
// accept calls from.
inline constexpr char kWebViewOrigin[] = "zemora://app";

// From the settings ("voice_engine_port", "image_engine_port",
// "motion_engine_port", "{id}_engine_start_timeout_s",
// "engine_poll_interval_ms", "engine_probe_timeout_ms",
// "engine_stop_grace_ms", "engine_idle_limit_s", "engine_log_max_bytes")
// and the app's folders.
SupervisorConfig supervisor_config(const ipc::AppHandle& app);

class AppEngineStarter final : public bridge::LocalEngineStarter {
 public:
  explicit AppEngineStarter(std::weak_ptr<ipc::AppHandle> app) : app_(std::move(app)) {}
  Status ensure_engine_running(std::string_view engine_id) override;

 private:
  std::weak_ptr<ipc::AppHandle> app_;
};

// The idle stopper: every "engine_idle_check_ms" (60 s) for the life of the
// process. Returns at once.
void spawn_engine_idle_watch(const std::shared_ptr<ipc::AppHandle>& app);
// Kills every engine this program started; blocks on the engine table.
void stop_managed_engines(ipc::AppHandle& app);

}  // namespace zem::local_ai
