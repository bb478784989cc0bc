/*
 * Picks a terminal program from an ordered list of candidates and starts it on a shell script
 * without keeping hold of it. Success means only that the terminal was started; how the script
 * ends is not reported.
 */
#include "agents/terminal_launcher.hpp"

#include "core/child_process.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::agents {

std::optional<std::string> find_terminal_program(const EnvLookup& env) {
  std::vector<std::string> names;
  if (auto chosen = env("TERMINAL")) {
    // A TERMINAL value that is blank after trimming counts as unset, so the search goes on to the
    // two fixed names.
    std::string name(trim_unicode(*chosen));
    if (!name.empty()) names.push_back(std::move(name));
  }
  names.push_back("x-terminal-emulator");
  names.push_back("xterm");
  for (const auto& name : names) {
    if (name.find('/') != std::string::npos) {
      if (name.front() == '/' && toolenv::is_executable_file(name)) return name;
      continue;  // relative paths would depend on the working folder
    }
    if (auto path = toolenv::find_executable(name)) return path;
  }
  return std::nullopt;
}

Status open_terminal(const TerminalRequest& request, const EnvLookup& env) {
  auto program = find_terminal_program(env);
  if (!program) return fail("no terminal program was found ($TERMINAL, x-terminal-emulator, xterm)");
  SpawnOptions options;
  options.argv = {*program, "-e", "/bin/sh", "-c", request.script};
  options.env = request.env;
  options.cwd = request.cwd;
  options.stdout_mode = OutputMode::kNull;
  options.stderr_mode = OutputMode::kNull;
  // Lets the window outlive the app, so that quitting does not cut off what the user is doing
  // there.
  options.die_with_app = false;
  auto child = ChildProcess::spawn(options);
  if (!child) return child.error();
  return ok_status();
}

}  // namespace zem::agents
