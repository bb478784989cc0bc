/*
 * Builds the spawn options for a located tool, with the tool PATH in the child's environment, and
 * runs the version probe on top of them. The two shell helpers start nothing: they only return a
 * program and its arguments.
 */
#include "toolenv/tool_launch.hpp"

#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::toolenv {

SpawnOptions build_tool_command(const std::string& tool_path) {
  SpawnOptions o;
  o.argv = {tool_path};
  o.env = tool_environment();
  return o;
}

std::string probe_tool_version(const std::string& tool_path, std::chrono::milliseconds limit) {
  SpawnOptions o = build_tool_command(tool_path);
  o.argv.push_back("--version");
  auto run = run_captured(std::move(o), limit, 64u << 10);
  if (!run || run->timed_out) return "";
  std::string out(trim_unicode(utf8_lossy(run->out)));
  if (!out.empty()) return out;
  return std::string(trim_unicode(utf8_lossy(run->err)));
}

ShellCommand bash_tool_command(std::string_view script) { return {"/bin/bash", {"-c", std::string(script)}}; }

ShellCommand powershell_tool_command(std::string_view script) {
  // Looked up on each call, so the choice follows what is installed now; the fallback hands bash
  // the same text unchanged.
  if (auto pwsh = find_executable("pwsh"))
    return {*pwsh, {"-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)}};
  return {"/bin/bash", {"-c", std::string(script)}};
}

}  // namespace zem::toolenv
