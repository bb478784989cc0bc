// Opening a visible terminal window that runs a fixed shell script: the
// terminal named by $TERMINAL, else x-terminal-emulator, else xterm, started
// as `TERMINAL -e /bin/sh -c SCRIPT`. The terminal is neither waited for nor
// tracked, and it outlives the app; the user closes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/environment.hpp"
#include "core/result.hpp"

namespace zem::agents {

struct TerminalRequest {
  std::string script;               // run by /bin/sh -c; fixed texts only
  std::filesystem::path cwd;        // empty: the app's working folder
  std::vector<std::string> env;     // the terminal's whole environment
};

// The terminal program to use, located; nullopt when none is installed.
std::optional<std::string> find_terminal_program(const EnvLookup& env);

// Starts the terminal; the error is the reason alone (the system's text).
Status open_terminal(const TerminalRequest& request, const EnvLookup& env);

}  // namespace zem::agents
