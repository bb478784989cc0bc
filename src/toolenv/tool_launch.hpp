// Turning a located tool into a process: the command with the rebuilt tool
// PATH in its environment, the version probe, and the shell of free command
// lines.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"

namespace zem::toolenv {

inline constexpr std::chrono::seconds kVersionProbeLimit{10};

// argv = {tool}, environment = the app's with PATH set to the rebuilt tool
// PATH. The caller appends arguments and sets folder, streams and sandbox.
SpawnOptions build_tool_command(const std::string& tool_path);

// `tool --version`: standard output trimmed, else standard error trimmed;
// "" when the tool cannot be started or has not finished within the limit
// (its process group is killed then). The exit code is not looked at.
std::string probe_tool_version(const std::string& tool_path,
                               std::chrono::milliseconds limit = kVersionProbeLimit);

// The program and arguments that run a free command line: PowerShell
// ("pwsh -NoLogo -NoProfile -ExecutionPolicy Bypass -Command TEXT") when it
// is installed, else "/bin/bash -c TEXT".
struct ShellCommand {
  std::string program;
  std::vector<std::string> args;
};
ShellCommand powershell_tool_command(std::string_view script);

// "/bin/bash -c TEXT": the command lines of the agent's Bash tool and of
// every other caller that writes POSIX shell, whatever else is installed.
ShellCommand bash_tool_command(std::string_view script);

}  // namespace zem::toolenv
