/*
 * Starts, watches and stops engine processes, and asks them over loopback HTTP whether they
 * answer. The main path is ensure_engine_running: it probes, probes again under start_lock,
 * launches, polls until healthy and then records the child in the shared engine map. Status, stop
 * and idle checks work on that map under mu, which is separate from start_lock so that a slow
 * start does not block them. An engine can answer without being in the map; it is then reported as
 * running but not managed.
 */
#include "local_ai/engine_supervisor.hpp"

#include <fcntl.h>
#include <signal.h>

#include <thread>

#include "core/http_client.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"

namespace zem::local_ai {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

Result<HttpResponse> loopback(std::string method, std::uint16_t port, std::string_view path,
                              std::chrono::milliseconds timeout, std::string body = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = fmt::format("http://127.0.0.1:{}{}", port, path);
  r.timeout = timeout;
  r.connect_timeout = timeout;
  r.no_proxy = true;
  // 4 << 20 is 4194304 bytes, so an answer may be at most 4 MiB.
  r.max_response_bytes = 4u << 20;
  if (!body.empty()) {
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
  }
  return http_request(r);
}

const EngineDefinition* row_of(const SupervisorConfig& config, std::string_view id) {
  for (const auto& r : config.launch.rows)
    if (r.id == id) return &r;
  return nullptr;
}

// SIGTERM to the engine's group, a short grace, then the whole tree killed;
// always waited for, so nothing is left as a zombie or a stray.
void terminate_engine(ChildProcess& child, std::chrono::milliseconds grace) {
  if (!child.try_wait()) {
    child.signal_group(SIGTERM);
    if (!child.wait_for(grace)) child.kill_tree();
  }
  child.kill_tree();  // stragglers of the group, also after the engine itself ended
  child.wait();
}

// Creates or empties one log file; an invalid descriptor when it cannot.
UniqueFd open_engine_log(const fs::path& folder, const std::string& stem) {
  std::error_code ec;
  // The error code is not checked because a folder that could not be made shows up as a failed
  // open below.
  fs::create_directories(folder, ec);
  const fs::path file = folder / (stem + ".log");
  // O_TRUNC drops the output of the previous run, mode 0600 limits a new file to its owner, and
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  return UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// Frees graphics memory ahead of an image request. A motion engine that does not answer has
// nothing to free, and one with queued work keeps its models so that its job can go on.
void free_motion_if_idle(const SupervisorConfig& config) {
  const EngineDefinition* motion = row_of(config, "motion");
  if (!motion || !probe_engine_health(*motion, config.probe_timeout)) return;
  if (motion_queue_busy(motion->port, config.probe_timeout)) return;
  free_motion_engine(motion->port, config.free_timeout);
}

Result<std::shared_ptr<ChildProcess>> spawn_engine(const SupervisorConfig& config, const EngineDefinition& row,
                                                   const EngineLaunchSpec& spec) {
  SpawnOptions so;
  so.argv = {spec.program};
  for (const auto& a : spec.args) so.argv.push_back(a);
  so.cwd = spec.working_dir;
  so.env = engine_environment(spec, config.inherited_path);
  so.stdin_mode = StdinMode::kNull;
  const std::string id(row.id);
  // Each stream goes to a capped file of its own that the program never
  // reads (an engine that writes without pause fills no disk, and never
  // waits on a reader); when either cannot be made, both are discarded.
  if (open_engine_log(config.log_folder, id) && open_engine_log(config.log_folder, id + ".err")) {
    so.stdout_mode = so.stderr_mode = OutputMode::kLog;
    so.stdout_log = LogFile{config.log_folder / (id + ".log"), config.log_max_bytes};
    so.stderr_log = LogFile{config.log_folder / (id + ".err.log"), config.log_max_bytes};
  } else {
    so.stdout_mode = so.stderr_mode = OutputMode::kNull;
  }
  SpawnFailure why;
  auto child = ChildProcess::spawn(so, &why);
  if (!child) return fail("Could not start the {}: {}", row.name, why.reason);
  return *child;
}

}  // namespace

Json EngineStatus::to_json() const {
  Json j;
  j["id"] = id;
  j["name"] = name;
  j["port"] = port;
  j["running"] = running;
  j["managed"] = managed;
  j["available"] = available;
  j["detail"] = detail;
  return j;
}

bool probe_engine_health(const EngineDefinition& row, std::chrono::milliseconds timeout) {
  auto res = loopback("GET", row.port, row.health_path, timeout);
  return res && res->status >= 200 && res->status <= 299;
}

bool motion_queue_busy(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto res = loopback("GET", port, "/queue", timeout);
  // A failed request, a body that is not JSON and one that is not an object all count as not busy.
  if (!res) return false;
  auto body = parse_json(res->body);
  if (!body || !body->is_object()) return false;
  for (const char* key : {"queue_running", "queue_pending"}) {
    auto it = body->find(key);
    // One non-empty array is enough: an empty queue_running with one entry in queue_pending is
    // busy.
    if (it != body->end() && it->is_array() && !it->empty()) return true;
  }
  return false;
}

void free_motion_engine(std::uint16_t port, std::chrono::milliseconds timeout) {
  (void)loopback("POST", port, "/free", timeout, R"({"unload_models":true,"free_memory":true})");
}

EngineStatus engine_status(ZemEnginesState& state, const SupervisorConfig& config, const EngineDefinition& row) {
  EngineStatus s;
  s.id = row.id;
  s.name = row.name;
  s.port = row.port;
  // The probe can take up to probe_timeout, so it runs before the lock is taken.
  s.running = probe_engine_health(row, config.probe_timeout);
  std::shared_ptr<ChildProcess> ended;  // reaped outside the lock
  {
    std::lock_guard lock(state.engines->mu);
    auto it = state.engines->engines.find(std::string(row.id));
    if (it != state.engines->engines.end() && it->second->child) {
      // Moving the ended child out leaves a null pointer in the entry, so managed becomes false
      // and later passes over the map skip it.
      if (it->second->child->try_wait()) ended = std::move(it->second->child);
      s.managed = it->second->child != nullptr;
    }
  }
  if (ended) ended->kill_tree();  // what the crashed engine left in its group
  auto spec = engine_launch_spec(config.launch, row.id);
  // An engine that answers counts as available even when no launch spec can be made for it, since
  // it may have been started by something else. The reason goes into detail only when neither
  // holds.
  if (spec || s.running) {
    s.available = true;
  } else {
    s.detail = spec.message();
  }
  return s;
}

Json engines_status(ZemEnginesState& state, const SupervisorConfig& config) {
  Json arr = Json::array();
  for (const auto& row : config.launch.rows) arr.push_back(engine_status(state, config, row).to_json());
  return arr;
}

Result<EngineStatus> ensure_engine_running(ZemEnginesState& state, const SupervisorConfig& config,
                                           std::string_view id) {
  const EngineDefinition row = ZEM_TRY(engine_by_id(id, config.launch.rows));
  // The image and motion engines share the graphics card's memory.
  if (row.id == "image") free_motion_if_idle(config);

  if (probe_engine_health(row, config.probe_timeout)) {
    {
      // Refreshing last_used on each successful ensure keeps an engine in use from reaching
      // idle_limit. An engine that is not in the map has no time to refresh.
      std::lock_guard lock(state.engines->mu);
      auto it = state.engines->engines.find(std::string(row.id));
      if (it != state.engines->engines.end()) it->second->last_used = Clock::now();
    }
    return engine_status(state, config, row);
  }

  // One start runs at a time. A caller that waited here probes again, because the previous holder
  // may have just started the same engine and a second process would compete for its port.
  std::lock_guard start(*state.start_lock);
  if (probe_engine_health(row, config.probe_timeout)) return engine_status(state, config, row);
  const EngineLaunchSpec spec = ZEM_TRY(engine_launch_spec(config.launch, row.id));
  std::shared_ptr<ChildProcess> child = ZEM_TRY(spawn_engine(config, row, spec));

  const auto deadline = Clock::now() + row.start_timeout;
  for (;;) {
    // The deadline is tested before the sleep and the probe, so a round begun just in time can
    // overrun it by about poll_interval plus probe_timeout, 3.7 seconds with the defaults.
    if (Clock::now() >= deadline) {
      terminate_engine(*child, config.stop_grace);
      return fail("The {} did not start within {} seconds.", row.name, row.start_timeout.count());
    }
    std::this_thread::sleep_for(config.poll_interval);
    if (probe_engine_health(row, config.probe_timeout)) {
      std::shared_ptr<ManagedEngine> replaced;
      {
        std::lock_guard lock(state.engines->mu);
        auto entry = std::make_shared<ManagedEngine>();
        entry->child = child;
        entry->last_used = Clock::now();
        // For a new id the subscript creates a null slot, so replaced stays null. An old entry is
        // moved out and ended after the lock is released, since terminate_engine may wait for the
        // whole grace period.
        auto& slot = state.engines->engines[std::string(row.id)];
        replaced = std::move(slot);
        slot = std::move(entry);
      }
      // An earlier process of this id that stopped answering is not left
      // running unwatched.
      if (replaced && replaced->child && replaced->child != child)
        terminate_engine(*replaced->child, config.stop_grace);
      return engine_status(state, config, row);
    }
    // The process ended before it became healthy, so the call fails now instead of polling until
    // the deadline, and kill_tree removes any children it left.
    if (child->try_wait()) {
      child->kill_tree();
      return fail("The {} stopped while starting. See engine-logs/{}.err.log in the app data folder.", row.name,
                  row.id);
    }
  }
}

Status stop_engine(ZemEnginesState& state, const SupervisorConfig& config, std::string_view id) {
  const EngineDefinition row = ZEM_TRY(engine_by_id(id, config.launch.rows));
  std::lock_guard lock(state.engines->mu);
  auto it = state.engines->engines.find(std::string(row.id));
  // An engine missing from the map was not started here or is already stopped, so there is nothing
  // to do and that counts as success.
  if (it == state.engines->engines.end()) return {};
  auto entry = std::move(it->second);
  state.engines->engines.erase(it);
  if (entry->child) terminate_engine(*entry->child, config.stop_grace);
  return {};
}

std::vector<std::string> stop_idle_engines(ZemEnginesState& state, const SupervisorConfig& config,
                                           Clock::time_point now) {
  // Works in two passes. Ids are collected under the lock first, then each one is handled
  // separately, so that the motion queue can be asked without holding the lock and entries can be
  // erased without disturbing the iteration.
  std::vector<std::string> idle;
  {
    std::lock_guard lock(state.engines->mu);
    for (const auto& [id, entry] : state.engines->engines)
      if (entry->child && now - entry->last_used >= config.idle_limit) idle.push_back(id);
  }
  std::vector<std::string> stopped;
  for (const auto& id : idle) {
    if (id == "motion") {
      const EngineDefinition* motion = row_of(config, "motion");
      if (motion && motion_queue_busy(motion->port, config.probe_timeout)) continue;
    }
    std::lock_guard lock(state.engines->mu);
    auto it = state.engines->engines.find(id);
    if (it == state.engines->engines.end()) continue;
    // An ensure may have touched it meanwhile.
    if (!it->second->child || now - it->second->last_used < config.idle_limit) continue;
    auto entry = std::move(it->second);
    state.engines->engines.erase(it);
    terminate_engine(*entry->child, config.stop_grace);
    stopped.push_back(id);
  }
  return stopped;
}

// Leaves out the SIGTERM and grace period of terminate_engine, so that exit is not held up by
// stop_grace for each engine.
void stop_all_engines(ZemEnginesState& state) {
  std::lock_guard lock(state.engines->mu);
  for (auto& [id, entry] : state.engines->engines)
    if (entry->child) entry->child->kill_tree();
  state.engines->engines.clear();
}

}  // namespace zem::local_ai
