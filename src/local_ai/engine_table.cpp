/*
 * Holds the table of local engines and turns an engine id into the program, arguments, working
 * folder and variables needed to launch it. For the voice engine, engine_launch_spec gets the
 * paths from callbacks in its context; for motion and image it reads a JSON settings file in the
 * local folder and checks the files named there. engine_environment then merges the spec's
 * variables into the child's environment. Ports are taken from the context's rows, not from the
 * fixed table, so a port changed by a setting reaches the command line.
 */
#include "local_ai/engine_table.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"

namespace zem::local_ai {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each row gives id, display name, health path, port and start timeout. The ids are also compared
// as literals in engine_launch_spec and form part of setting names and log file names, so a
// renamed id has to change there too.
constexpr EngineRows kTable = {{
    {"voice", "Zem Voice Engine", "/health", 8010, 45s},
    {"image", "Zem Image Engine", "/sdapi/v1/sd-models", 7860, 90s},
    {"motion", "Zem Motion Engine", "/system_stats", 8188, 180s},
}};

// Reads the named string members of one object; nothing when the text is
// not exactly such an object.
std::optional<std::vector<std::string>> read_string_record(std::string_view text,
                                                           std::initializer_list<const char*> keys) {
  auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::vector<std::string> out;
  for (const char* key : keys) {
    auto it = parsed->find(key);
    // One missing or non-string member rejects the whole record, while additional members are
    // ignored. Values are returned in the order of keys, and the callers read them by index, so
    // the two orders must stay in step.
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    out.push_back(it->get<std::string>());
  }
  return out;
}

// Linux: an absolute path starts at the root.
bool is_absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

bool is_file(const fs::path& p) {
  struct stat st{};
  // stat follows symbolic links, so a linked interpreter, as is common in virtual environments,
  // passes.
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The whole file as valid UTF-8 text, or nothing.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string port_text(const EngineRows& rows, std::string_view id) {
  for (const auto& r : rows)
    if (r.id == id) return std::to_string(r.port);
  return {};
}

}  // namespace

const EngineRows& engine_table() { return kTable; }

std::optional<Json> parse_strict_json(std::string_view text) {
  // The parser would skip a byte-order mark; these files are refused with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  JsonParseOptions opts;
  // An object that names pythonPath twice is refused, so there is no question of which value
  // applies.
  opts.reject_duplicate_keys = true;
  auto parsed = parse_json(text, opts);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<EngineDefinition> engine_by_id(std::string_view id, const EngineRows& rows) {
  for (const auto& r : rows)
    if (r.id == id) return r;
  return fail("Unknown engine: {}", id);
}

std::optional<MotionEngineConfig> parse_motion_config(std::string_view text) {
  auto v = read_string_record(text, {"pythonPath", "workingDirectory"});
  if (!v) return std::nullopt;
  return MotionEngineConfig{(*v)[0], (*v)[1]};
}

std::optional<CreativeImageRuntimeConfig> parse_image_config(std::string_view text) {
  auto v = read_string_record(text, {"pythonPath", "workingDirectory", "safetyDirectory"});
  if (!v) return std::nullopt;
  return CreativeImageRuntimeConfig{(*v)[0], (*v)[1], (*v)[2]};
}

Result<EngineLaunchSpec> engine_launch_spec(const EngineLaunchContext& ctx, std::string_view id) {
  if (id == "voice") {
    if (!ctx.locate_voice_files) return fail("The Zem Voice Engine files were not found.");
    fs::path folder = ZEM_TRY(ctx.locate_voice_files());
    // Python is looked for only after the engine's folder was found, so missing engine files are
    // reported first.
    auto python = ctx.find_python ? ctx.find_python() : std::nullopt;
    if (!python) return fail("Python was not found on this PC. Install Python 3.10+ to use the Zem Voice Engine.");
    // Python resolves backend.server from the working folder, so that folder must be the one that
    // contains backend.
    return EngineLaunchSpec{*python,
                            {"-m", "uvicorn", "backend.server:app", "--host", "127.0.0.1", "--port",
                             port_text(ctx.rows, "voice")},
                            folder,
                            {}};
  }
  if (id == "motion") {
    // Joining a file name to an empty folder would give a relative path, and the settings would be
    // read from the current directory.
    if (ctx.local_folder.empty()) return fail("The local application folder could not be determined.");
    auto text = read_utf8_file(ctx.local_folder / kMotionConfigFile);
    if (!text) return fail("The Zem Motion Engine is not set up on this PC.");
    auto cfg = parse_motion_config(*text);
    if (!cfg) return fail("The Zem Motion Engine settings are invalid.");
    // The engine runs in another working folder, where a relative path would point elsewhere, so
    // only absolute ones are accepted. main.py is looked for in working_directory because the
    // launch passes it as a relative argument.
    if (!is_absolute(cfg->python_path) || !is_file(cfg->python_path) || !is_absolute(cfg->working_directory) ||
        !is_file(fs::path(cfg->working_directory) / "main.py"))
      return fail("The Zem Motion Engine files on this PC are incomplete.");
    return EngineLaunchSpec{cfg->python_path,
                            {"main.py", "--listen", "127.0.0.1", "--port", port_text(ctx.rows, "motion"),
                             "--preview-method", "auto", "--enable-cors-header", ctx.web_origin},
                            cfg->working_directory,
                            {}};
  }
  if (id == "image") {
    if (ctx.local_folder.empty()) return fail("The local application folder could not be determined.");
    auto text = read_utf8_file(ctx.local_folder / kImageConfigFile);
    if (!text) return fail("The Zem Image Engine is not set up on this PC.");
    auto cfg = parse_image_config(*text);
    if (!cfg) return fail("The Zem Image Engine settings are invalid.");
    const fs::path safety(cfg->safety_directory);
    // Either weights file is enough, but config.json must be there in both cases.
    const bool weights = is_file(safety / "model.safetensors") || is_file(safety / "pytorch_model.bin");
    if (!is_absolute(cfg->python_path) || !is_file(cfg->python_path) || !is_absolute(cfg->working_directory) ||
        !is_file(fs::path(cfg->working_directory) / "backend" / "creative_image_runtime.py") ||
        !is_absolute(cfg->safety_directory) || !is_file(safety / "config.json") || !weights)
      return fail("The Zem Image Engine files on this PC are incomplete.");
    // The safety folder is handed over in an environment variable, not as an argument.
    return EngineLaunchSpec{cfg->python_path,
                            {"-m", "uvicorn", "backend.creative_image_runtime:app", "--host", "127.0.0.1", "--port",
                             port_text(ctx.rows, "image")},
                            cfg->working_directory,
                            {{"ZEMRA_SD_SAFETY_DIR", cfg->safety_directory}}};
  }
  return fail("Unknown engine: {}", id);
}

std::vector<std::string> engine_environment(const EngineLaunchSpec& spec, const std::string& inherited_path) {
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  const fs::path program(spec.program);
  // A bare name such as python3 has no folder to put on the path, so PATH gets no change here.
  if (program.has_parent_path()) {
    // A virtual environment keeps its console scripts beside the interpreter.
    std::string path = program.parent_path().string();
    // The program's own folder comes first so that its scripts win over others of the same name:
    // /opt/venv/bin/python with /usr/bin inherited gives /opt/venv/bin:/usr/bin. Nothing is
    // appended for an empty inherited path, since a trailing colon would add the current directory
    // to the search.
    if (!inherited_path.empty()) path += ":" + inherited_path;
    changes.emplace_back("PATH", std::move(path));
  }
  for (const auto& [name, value] : spec.env) changes.emplace_back(name, value);
  return environment_with(changes);
}

}  // namespace zem::local_ai
