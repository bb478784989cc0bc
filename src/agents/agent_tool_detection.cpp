/*
 * Reports on the agent tools as JSON records for a caller to show. Installation is judged by
 * finding and probing the executable, sign-in by files in the tool's home folder, and the Gemini
 * account by two of its JSON files read in turn. Environment values come through a lookup passed
 * in.
 */
#include "agents/agent_tool_detection.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "agents/agent_run_supervision.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"

namespace zem::agents {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxToolFileBytes = 4u << 20;

std::optional<Json> read_json_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[8192];
  // The last, short read sets the fail state but still leaves its bytes in gcount: a file of
  // 10,000 bytes gives 8192, then 1808, then 0, which ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxToolFileBytes) return std::nullopt;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool file_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Only the presence of the credentials file counts; its content is not read, so expired
// credentials still show as signed in.
Json auth_status(const fs::path& home, const char* credentials_file) {
  Json r = Json::object();
  r["authed"] = file_exists(home / credentials_file);
  r["home"] = utf8_lossy(home.native());
  return r;
}

}  // namespace

Json detect_agent_tool(std::string_view short_name, std::chrono::milliseconds probe_limit) {
  auto path = toolenv::find_executable(short_name);  // rebuilds the tool PATH first
  Json r = Json::object();
  r["installed"] = path.has_value();
  r["path"] = path ? utf8_lossy(*path) : std::string();
  // The probe runs only for a tool that was found; otherwise path and version are empty strings,
  // not null.
  r["version"] = path ? toolenv::probe_tool_version(*path, probe_limit) : std::string();
  return r;
}

Json detect_gemini_tool(const fs::path& profile_folder, std::chrono::milliseconds probe_limit) {
  auto account = gemini_google_account(profile_folder);
  Json r = detect_agent_tool("gemini", probe_limit);
  r["googleAccount"] = account ? Json(*account) : Json(nullptr);
  return r;
}

std::optional<std::string> gemini_google_account(const fs::path& profile_folder) {
  // An empty folder would make the paths below relative to the working folder.
  if (profile_folder.empty()) return std::nullopt;
  const fs::path dir = profile_folder / ".gemini";
  auto settings = read_json_file(dir / "settings.json");
  if (!settings) return std::nullopt;
  // A missing or non-text member yields nullopt, which also compares unequal and ends here.
  if (json_text_at(*settings, {"security", "auth", "selectedType"}) != "oauth-personal") return std::nullopt;
  auto accounts = read_json_file(dir / "google_accounts.json");
  if (!accounts || !accounts->is_object()) return std::nullopt;
  auto active = json_text_at(*accounts, {"active"});
  if (!active) return std::nullopt;
  std::string text = std::move(*active);
  // Trimming only tests for blankness; the account is returned as it was stored.
  if (trim_unicode(text).empty()) return std::nullopt;
  return text;
}

fs::path agent_base_folder(const EnvLookup& env) {
  if (auto home = env("HOME"); home && is_valid_utf8(*home)) return fs::path(*home);
  return {};
}

Json codex_auth_status(const EnvLookup& env) {
  fs::path home;
  // A blank or non-UTF-8 value falls back to the base folder: with HOME=/home/u and CODEX_HOME=" "
  // the file looked for is /home/u/.codex/auth.json.
  if (auto v = env("CODEX_HOME"); v && is_valid_utf8(*v) && !trim_unicode(*v).empty()) home = fs::path(*v);
  else home = agent_base_folder(env) / ".codex";
  return auth_status(home, "auth.json");
}

Json claude_code_auth_status(const EnvLookup& env) {
  return auth_status(agent_base_folder(env) / ".claude", ".credentials.json");
}

}  // namespace zem::agents
