// Supervision of the local engines: making sure one answers (starting it
// when it does not), the status of each, stopping them on request, after a
// quarter of an hour without use, and at exit.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "local_ai/engine_table.hpp"
#include "local_ai/local_ai_states.hpp"

namespace zem::local_ai {

// An engine this program started.
class ManagedEngine {
 public:
  std::shared_ptr<ChildProcess> child;  // none once a status report saw it end
  std::chrono::steady_clock::time_point last_used;
};

struct EngineStatus {
  std::string id;
  std::string name;
  std::uint16_t port = 0;
  bool running = false;
  bool managed = false;
  bool available = false;
  std::string detail;

  Json to_json() const;
};

struct SupervisorConfig {
  EngineLaunchContext launch;             // its rows give ports and start limits
  std::filesystem::path log_folder;       // "engine-logs" in the local folder
  std::uint64_t log_max_bytes = kDefaultLogFileBytes;  // each file; a full one becomes "<name>.1"
  std::string inherited_path;             // PATH the engines get after their own folder
  std::chrono::milliseconds poll_interval{700};
  std::chrono::milliseconds probe_timeout{3000};
  std::chrono::milliseconds free_timeout{10000};
  // SIGTERM first, so an engine can release its GPU memory; SIGKILL after.
  std::chrono::milliseconds stop_grace{2000};
  std::chrono::seconds idle_limit{900};
};

// GET health_path on 127.0.0.1:port: healthy on a 2xx answer only.
bool probe_engine_health(const EngineDefinition& row, std::chrono::milliseconds timeout);
// The motion engine's "/queue" has a running or pending entry.
bool motion_queue_busy(std::uint16_t port, std::chrono::milliseconds timeout);
// Asks the motion engine to unload its models; the answer is not used.
void free_motion_engine(std::uint16_t port, std::chrono::milliseconds timeout);

Result<EngineStatus> ensure_engine_running(ZemEnginesState& state, const SupervisorConfig& config,
                                           std::string_view id);
EngineStatus engine_status(ZemEnginesState& state, const SupervisorConfig& config, const EngineDefinition& row);
Json engines_status(ZemEnginesState& state, const SupervisorConfig& config);
Status stop_engine(ZemEnginesState& state, const SupervisorConfig& config, std::string_view id);

// One look of the idle stopper at `now`: stops the engines this program
// started that no ensure touched for `idle_limit`, except the motion engine
// while its queue is busy. Returns the ids it stopped.
std::vector<std::string> stop_idle_engines(ZemEnginesState& state, const SupervisorConfig& config,
                                           std::chrono::steady_clock::time_point now);

// At exit: kills every engine this program started, without waiting.
void stop_all_engines(ZemEnginesState& state);

}  // namespace zem::local_ai
