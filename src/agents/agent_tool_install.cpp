/*
 * Looks up a tool id in a fixed table, installs the matching npm package globally and then works
 * out where its executable landed. The install runs to its end with bounded time and output, and
 * only exit status 0 leads on to locating the tool and probing its version. The tool PATH is
 * rebuilt both before npm is looked for and after the install, so the second search sees the
 * folders as they are by then.
 */
#include "agents/agent_tool_install.hpp"

#include "agents/agent_run_supervision.hpp"
#include "core/child_process.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::agents {

namespace {

constexpr AgentToolPackage kPackages[] = {
    {"codex", "@openai/codex", "codex"},
    {"gemini", "@google/gemini-cli", "gemini"},
    {"claude-code", "@anthropic-ai/claude-code", "claude"},
};

constexpr std::size_t kMaxNpmOutput = 16u << 20;

}  // namespace

// The result points into the static table, so it stays valid for the life of the program and must
// not be freed.
const AgentToolPackage* find_agent_tool_package(std::string_view id) {
  for (const auto& p : kPackages)
    if (p.id == id) return &p;
  return nullptr;
}

bool npm_available() {
  toolenv::refresh_tool_path();
  return toolenv::find_executable("npm").has_value();
}

Result<Json> install_agent_tool(std::string_view id, std::chrono::milliseconds limit,
                                std::chrono::milliseconds probe_limit) {
  toolenv::refresh_tool_path();
  const AgentToolPackage* tool = find_agent_tool_package(id);
  if (!tool) return fail("Unknown CLI tool id: {}", id);
  auto npm = toolenv::find_executable("npm");
  if (!npm) return fail("npm was not found on this machine. Install Node.js from nodejs.org first, then try again.");

  const std::string package(tool->package);
  SpawnOptions command = toolenv::build_tool_command(*npm);  // PATH: the rebuilt tool PATH
  // Appended behind whatever build_tool_command already put in argv. For "codex" the added part
  // reads: install -g @openai/codex --allow-scripts=@openai/codex.
  command.argv.insert(command.argv.end(), {"install", "-g", package, "--allow-scripts=" + package});
  if (toolenv::tool_path().empty()) {
    // No PATH at all: npm still needs to find node.
    if (auto node = toolenv::find_executable("node"))
      command.env = environment_with({{"PATH", std::filesystem::path(*node).parent_path().string()}});
  }
  SpawnFailure why;
  auto run = run_captured(std::move(command), limit, kMaxNpmOutput, &why);
  if (!run) return fail("Could not run npm: {}", run.message());
  if (run->timed_out)
    return fail("npm install -g {} did not finish within {} and was stopped.", package, limit_text(limit));

  // Joins standard output and then standard error, each trimmed. A blank stream is skipped, so the
  // newline appears only between two non-empty texts.
  std::string log;
  for (const std::string* stream : {&run->out, &run->err}) {
    std::string text(trim_unicode(utf8_lossy(*stream)));
    if (text.empty()) continue;
    if (!log.empty()) log.push_back('\n');
    log += text;
  }
  if (run->status.code != 0) {
    if (!log.empty()) return fail(log);
    return fail("npm install -g {} failed.", package);
  }

  toolenv::refresh_tool_path();
  std::string path;
  // The executable name is searched, not the package name: "claude-code" installs a tool found as
  // "claude". If the search finds nothing, the first known install location is taken.
  if (auto found = toolenv::find_executable(tool->executable)) path = *found;
  if (path.empty()) {
    auto known = toolenv::known_tool_locations(tool->executable);
    if (!known.empty()) path = known.front();
  }
  if (path.empty())
    return fail("{} installed, but `{}` is still not on PATH. You may need to restart Zemora so it picks up the "
                "updated PATH.\n\n{}",
                package, tool->executable, log);

  Json r = Json::object();
  r["ok"] = true;
  r["tool"] = std::string(id);
  r["package"] = package;
  // Only the reported path is converted for the JSON answer; the version probe below gets the path
  // unconverted, since a replaced byte would name another file.
  r["path"] = utf8_lossy(path);
  r["version"] = toolenv::probe_tool_version(path, probe_limit);
  r["log"] = log;
  return r;
}

}  // namespace zem::agents
