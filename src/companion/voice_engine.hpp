// The local voice engine: a Python web service (uvicorn serving
// backend.server:app) on 127.0.0.1, installed into the local application
// folder from a shipped copy, started, watched by its port, stopped, removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "companion/voice_engine_state.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace zem::companion {

struct VoiceEngineConfig {
  std::filesystem::path local_folder;           // the local application folder
  std::vector<std::filesystem::path> shipped;   // candidate shipped folders, in order
  std::uint16_t port = 8010;
  std::chrono::milliseconds ready_within{30000};
  std::chrono::milliseconds probe_pause{500};
  std::chrono::milliseconds probe_limit{1000};
  // The engine's standard error goes to "engine-logs/voice-engine.err.log",
  // capped at this and rotated to ".1".
  std::uint64_t log_max_bytes = kDefaultLogFileBytes;
  std::function<std::optional<std::string>()> find_python;
};

// From the settings and the program's own location: "voice_engine_port",
// "voice_engine_start_timeout_ms", "engine_log_max_bytes" and
// "voice_engine_source_dir", a developer's own checkout tried before the
// folders shipped beside the executable.
VoiceEngineConfig voice_engine_config(const Settings& settings, const std::filesystem::path& local_folder);

// The cap of each file in "engine-logs" ("engine_log_max_bytes"), for the
// voice engine here and the supervised engines alike.
std::uint64_t engine_log_max_bytes(const Settings& settings);

// Whether something accepts TCP connections on 127.0.0.1:port within `limit`.
bool port_answers(std::uint16_t port, std::chrono::milliseconds limit);

// True when `folder`/backend/server.py exists.
bool holds_engine_files(const std::filesystem::path& folder);

// The engine folder inside the local application folder, created if missing.
Result<std::filesystem::path> voice_engine_dir(const VoiceEngineConfig& config);
// The folder to run the engine from (copying a shipped copy in first).
Result<std::filesystem::path> locate_voice_engine_files(const VoiceEngineConfig& config);

// Copies a folder tree; links are copied as the files they point to, a file
// that cannot be copied is skipped, a folder that cannot be read ends it.
Status copy_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// The argv of the engine for an interpreter.
std::vector<std::string> voice_engine_argv(const std::string& python, std::uint16_t port);

// The command results: the status record, or null.
Result<Json> voice_engine_status(VoiceEngineState& state, const VoiceEngineConfig& config);
Result<Json> voice_engine_start(VoiceEngineState& state, const VoiceEngineConfig& config);
Result<Json> voice_engine_stop(VoiceEngineState& state);
Result<Json> voice_engine_uninstall(VoiceEngineState& state, const VoiceEngineConfig& config);

}  // namespace zem::companion
