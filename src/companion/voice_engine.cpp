/*
 * Installs, starts, probes and stops a Python server that runs as a separate process on a loopback
 * port. Starting finds the engine's files, copying shipped ones into the local data folder when
 * that has none, then finds Python, spawns the server and probes the port until it answers.
 * Whether the engine runs is judged by that port, while `VoiceEngineState` holds the process so
 * that it can be stopped. `start_mu` admits one start at a time; `mu` guards the held process and
 * is taken only briefly while a start waits, so a stop can come in between.
 */
#include "companion/voice_engine.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "companion/python_discovery.hpp"
#include "core/settings.hpp"
#include "core/sys_error.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::companion {

namespace fs = std::filesystem;

namespace {

constexpr char kNotDownloaded[] = "The Zem Voice Engine is not downloaded yet. Use Download Voice Engine first.";
constexpr char kPlaceholder[] =
    "This Phonara installation contains an outdated placeholder engine coordinator. Update the Phonara files "
    "before starting it.";
constexpr char kNoPython[] = "Python was not found on this machine. Install Python 3.10+ and try again.";
constexpr char kNotReady[] = "The Zem Voice Engine did not start within 30 seconds.";
std::optional<fs::path> own_executable_folder() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// Stops the held engine and empties the state; `state.mu` must be held.
void stop_held(VoiceEngineState& state) {
  // An engine that has already ended is just forgotten. One still running is killed and then
  // waited for, so that it is gone when this returns.
  if (state.process && !state.process->try_wait()) {
    state.process->kill_tree();
    state.process->wait();
  }
  state.process.reset();
}

std::string quoted(const fs::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

VoiceEngineConfig voice_engine_config(const Settings& settings, const fs::path& local_folder) {
  VoiceEngineConfig config;
  config.local_folder = local_folder;
  config.port = static_cast<std::uint16_t>(settings.integer("voice_engine_port", 8010));
  config.ready_within = std::chrono::milliseconds(settings.integer("voice_engine_start_timeout_ms", 30000));
  // The folders a developer's checkout or an installation ships the engine
  // in. The current folder is never a candidate: whoever controls it would
  // choose the code the engine runs.
  if (auto dev = settings.text_opt("voice_engine_source_dir"); dev && !dev->empty()) config.shipped.push_back(*dev);
  // For a program in /opt/app/bin these are /opt/app/bin/voice-engine,
  // /opt/app/bin/resources/voice-engine and /opt/app/share/zemora/voice-engine. Order matters: the
  // first folder that holds the engine's files is used.
  if (auto exe = own_executable_folder()) {
    config.shipped.push_back(*exe / "voice-engine");
    config.shipped.push_back(*exe / "resources" / "voice-engine");
    config.shipped.push_back(exe->parent_path() / "share" / "zemora" / "voice-engine");
  }
  config.log_max_bytes = engine_log_max_bytes(settings);
  config.find_python = [] { return find_python(); };
  return config;
}

std::uint64_t engine_log_max_bytes(const Settings& settings) {
  const auto v = settings.integer("engine_log_max_bytes", static_cast<std::int64_t>(kDefaultLogFileBytes));
  // Zero and negative settings fall back to the default; the cast alone would turn -1 into an
  // enormous limit.
  return v > 0 ? static_cast<std::uint64_t>(v) : kDefaultLogFileBytes;
}

bool port_answers(std::uint16_t port, std::chrono::milliseconds limit) {
  // Non-blocking, so that `connect` returns at once and the wait is bounded by `limit` in `poll`.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket means the attempt has ended, not that it succeeded: a refused connection
    // gets here too, and `SO_ERROR` tells the two apart. On a timeout `poll` gives 0 and the
    // answer is false.
    ok = ::poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return ok;
}

// This one file stands for the whole engine: folders are chosen by it, and a start is refused
// without it.
bool holds_engine_files(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "backend" / "server.py", ec);
}

Result<fs::path> voice_engine_dir(const VoiceEngineConfig& config) {
  if (config.local_folder.empty())
    return fail("Could not resolve app data directory: {}", "the local data folder is unknown (HOME is not set)");
  const fs::path dir = config.local_folder / "voice-engine";
  std::error_code ec;
  // The folder is created on demand, so its existence does not mean the engine is installed;
  // `holds_engine_files` decides that.
  fs::create_directories(dir, ec);
  if (ec) return fail("Could not create engine directory: {}", os_error_text(ec.value()));
  return dir;
}

Status copy_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::exists(to, ec)) fs::create_directories(to, ec);
  if (ec) return fail(os_error_text(ec.value()));
  fs::directory_iterator it(from, ec), end;
  if (ec) return fail(os_error_text(ec.value()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error_text(ec.value()));
    const fs::path target = to / it->path().filename();
    std::error_code te;
    // A link to a folder is not descended into, so one that points back up cannot make the copy
    // endless. It takes the other branch, where `copy_file` fails on it and it is skipped.
    if (it->is_directory(te) && !it->is_symlink(te)) {
      ZEM_CHECK(copy_folder(it->path(), target));
    } else {
      std::error_code fe;
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, fe);  // skipped when it fails
    }
  }
  // A failed `increment` turns the iterator into the end iterator, so the loop stops and the error
  // is picked up here.
  if (ec) return fail(os_error_text(ec.value()));
  return ok_status();
}

Result<fs::path> locate_voice_engine_files(const VoiceEngineConfig& config) {
  const fs::path dir = ZEM_TRY(voice_engine_dir(config));
  // Files already in the local folder win; shipped ones do not overwrite them.
  if (holds_engine_files(dir)) return dir;
  for (const auto& candidate : config.shipped) {
    if (!holds_engine_files(candidate)) continue;
    if (auto copied = copy_folder(candidate, dir); !copied) {
      std::fprintf(stderr, "[VoiceEngine] Notice: could not copy to localappdata (%s), running from %s\n",
                   copied.message().c_str(), quoted(candidate).c_str());
      return candidate;
    }
    // `copy_folder` does not report single files it had to skip, hence this second look: if
    // `server.py` did not arrive, the engine runs from the shipped folder.
    return holds_engine_files(dir) ? dir : candidate;
  }
  if (holds_engine_files(dir)) return dir;
  return fail("Voice engine files not found in localappdata or bundled paths.");
}

std::vector<std::string> voice_engine_argv(const std::string& python, std::uint16_t port) {
  std::vector<std::string> argv{python};
  // The Python Launcher picks an interpreter by this switch.
  if (python.size() >= 6 && python.compare(python.size() - 6, 6, "py.exe") == 0) argv.push_back("-3");
  for (const char* a : {"-m", "uvicorn", "backend.server:app", "--host", "127.0.0.1", "--port"}) argv.push_back(a);
  argv.push_back(std::to_string(port));
  return argv;
}

Result<Json> voice_engine_status(VoiceEngineState& state, const VoiceEngineConfig& config) {
  const fs::path dir = ZEM_TRY(voice_engine_dir(config));
  // A failed search is part of the answer, not an error. The search may copy shipped files, so
  // asking for the status can write to disk.
  auto located = locate_voice_engine_files(config);
  const bool installed = located.ok() && holds_engine_files(*located);
  const bool running = port_answers(config.port, config.probe_limit);
  if (!running) {
    std::lock_guard lock(state.mu);
    // Drops a held process that has ended. One that is still starting up does not answer yet
    // either, but it has not ended and is kept.
    if (state.process && state.process->try_wait()) state.process.reset();
  }
  const bool python = config.find_python && config.find_python().has_value();
  Json status = Json::object();
  status["installed"] = installed;
  status["running"] = running;
  status["port"] = config.port;
  status["installDir"] = dir.string();
  status["detail"] = "";
  status["pythonAvailable"] = python;
  return status;
}

Result<Json> voice_engine_start(VoiceEngineState& state, const VoiceEngineConfig& config) {
  // Held until the function returns: a second caller waits here and then finds the port answering
  // instead of spawning another engine.
  std::unique_lock start_lock(state.start_mu);
  if (port_answers(config.port, config.probe_limit)) return voice_engine_status(state, config);
  const fs::path folder = ZEM_TRY(locate_voice_engine_files(config));
  if (!holds_engine_files(folder)) return fail(kNotDownloaded);
  {
    std::ifstream in(folder / "backend" / "orchestrator.py", std::ios::binary);
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Both texts must occur for the files to count as the placeholder. A missing
      // `orchestrator.py` does not stop the start.
      if (text.find("create_handler_for_port") != std::string::npos &&
          text.find("processed request") != std::string::npos)
        return fail(kPlaceholder);
    }
  }
  const auto python = config.find_python ? config.find_python() : std::nullopt;
  if (!python) return fail(kNoPython);

  SpawnOptions options;
  options.argv = voice_engine_argv(*python, config.port);
  options.cwd = folder;
  std::string path = toolenv::tool_path();
  // Python's own folder goes first, so "/opt/py/bin/python3" gives a PATH starting with
  // "/opt/py/bin:", and programs beside it are found before others of the same name.
  if (fs::path(*python).has_parent_path()) path = fs::path(*python).parent_path().string() + ":" + path;
  options.env = environment_with({{"PATH", path}});
  options.stdout_mode = OutputMode::kNull;
  // The engine outlives the application, so its standard error goes to a
  // log file of its own (emptied at each start, capped and rotated by a
  // copier that outlives the application with it) rather than to a pipe
  // that would break once the application is gone.
  const fs::path log_dir = config.local_folder / "engine-logs";
  std::error_code ec;
  fs::create_directories(log_dir, ec);
  // Without a log folder the engine still starts, with its standard error discarded.
  options.stderr_mode = ec ? OutputMode::kNull : OutputMode::kLog;
  options.stderr_log = LogFile{log_dir / "voice-engine.err.log", config.log_max_bytes};
  options.die_with_app = false;
  // Whatever the engine starts is held with it: a stop, or a start that
  // fails, leaves nothing listening or running behind.
  options.contain = true;
  SpawnFailure why;
  auto child = ChildProcess::spawn(options, &why);
  if (!child) return fail("Failed to start the Zem Voice Engine: {}", why.reason);
  {
    std::lock_guard lock(state.mu);
    // Stored before the wait below, so that a stop during start-up has a process to end.
    state.process = *child;
  }

  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + config.ready_within;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(config.probe_pause);
    if (port_answers(config.port, config.probe_limit)) return voice_engine_status(state, config);
    if ((*child)->try_wait()) break;  // it ended: no use waiting for its port
  }
  {
    std::lock_guard lock(state.mu);
    // A stop may have emptied the state during the wait, so the process is ended here only if it
    // is still the one held.
    if (state.process == *child) stop_held(state);
  }
  return fail(kNotReady);
}

Result<Json> voice_engine_stop(VoiceEngineState& state) {
  // The lock is kept until the process has ended. With none held, this succeeds and does nothing.
  std::lock_guard lock(state.mu);
  stop_held(state);
  return Json();
}

Result<Json> voice_engine_uninstall(VoiceEngineState& state, const VoiceEngineConfig& config) {
  (void)voice_engine_stop(state);
  // Comes after the stop, so that files are not deleted under the engine just ended. The logs in
  // "engine-logs" lie beside this folder and stay.
  const fs::path dir = ZEM_TRY(voice_engine_dir(config));
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    fs::remove_all(dir, ec);
    if (ec) return fail("Could not remove engine: {}", os_error_text(ec.value()));
  }
  return Json();
}

}  // namespace zem::companion
