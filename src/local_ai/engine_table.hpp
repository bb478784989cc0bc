// The local engines (voice, image, motion): the fixed table, the two
// configuration files the image and motion engines are described by, and
// how each engine is launched.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::local_ai {

struct EngineDefinition {
  std::string_view id;           // command key, map key and log file stem
  std::string_view name;         // used by every message about the engine
  std::string_view health_path;  // answers 2xx once the engine is ready
  std::uint16_t port = 0;        // on 127.0.0.1
  std::chrono::seconds start_timeout{0};
};

inline constexpr std::size_t kEngineCount = 3;
using EngineRows = std::array<EngineDefinition, kEngineCount>;

// Voice, image, motion: the order of the status report.
const EngineRows& engine_table();

// Byte-for-byte lookup (no case folding, no trimming); else
// "Unknown engine: {id}".
Result<EngineDefinition> engine_by_id(std::string_view id, const EngineRows& rows = engine_table());

struct EngineLaunchSpec {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  std::vector<std::pair<std::string, std::string>> env;
};

struct MotionEngineConfig {
  std::string python_path;
  std::string working_directory;
};

struct CreativeImageRuntimeConfig {
  std::string python_path;
  std::string working_directory;
  std::string safety_directory;
};

// Strict readers of "zem-motion-engine.json" and
// "creative-image-runtime.json": one object, every listed key present once
// as a string, unknown keys ignored, nothing but JSON white space around it
// (so a byte-order mark makes the text invalid).
std::optional<MotionEngineConfig> parse_motion_config(std::string_view text);
std::optional<CreativeImageRuntimeConfig> parse_image_config(std::string_view text);

// One JSON value with nothing but JSON white space around it (a leading
// byte-order mark refused too) and no key twice in any object.
std::optional<Json> parse_strict_json(std::string_view text);

// What the launch specs need from the rest of the application.
struct EngineLaunchContext {
  std::filesystem::path local_folder;  // where the two configuration files lie
  std::string web_origin;              // the origin the web views are served from
  // The voice engine's folder (its failure message is the answer) and the
  // interpreter that runs it.
  std::function<Result<std::filesystem::path>()> locate_voice_files;
  std::function<std::optional<std::string>()> find_python;
  EngineRows rows = engine_table();    // the ports the arguments carry
};

inline constexpr char kMotionConfigFile[] = "zem-motion-engine.json";
inline constexpr char kImageConfigFile[] = "creative-image-runtime.json";

// The program, arguments, folder and extra environment of one engine, or
// the sentence that says why it cannot be started. Keeps no state.
Result<EngineLaunchSpec> engine_launch_spec(const EngineLaunchContext& ctx, std::string_view id);

// The environment a started engine gets: the application's own, the
// interpreter's folder first on PATH, then the launch's own pairs in order.
std::vector<std::string> engine_environment(const EngineLaunchSpec& spec, const std::string& inherited_path);

}  // namespace zem::local_ai
