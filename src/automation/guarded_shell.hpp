// Running one command line for the agent features (os_run_shell_command)
// and for the action executor's shell action: a short refusal list of
// destructive fragments first, then the shell the caller names, mapped to
// the shells of Linux. Every run has a time limit, after which its whole
// process group is killed, and a cap on each captured stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/desktop_programs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::automation {

inline constexpr char kExecutorCommandBlocked[] = "ELVY: destructive command blocked";
inline constexpr char kShellWindowRefused[] = "Shell commands run only from Zemora's main window or the companion popup";

// Shell commands come only from the windows whose pages ask for them: the
// main window and the companion popup. The other windows (the screen
// guide, timers, pinned eyes, previews) show content from outside.
Status require_shell_window(std::string_view window_label);

struct ShellLimits {
  std::chrono::milliseconds time_limit{120000};
  std::size_t max_output = 1u << 20;  // per stream
};

// The zero-delete pattern the command holds (checked on the trimmed,
// lower-cased text), if any. An rm whose options, however written (-rf,
// -r -f, --recursive --force), make it recursive and forced counts as
// "rm -rf" wherever it stands in the command line.
std::optional<std::string_view> zero_delete_pattern(std::string_view command);
// Whether the action executor's own refusal list matches.
bool executor_command_blocked(std::string_view command);

// The argv that runs `command` in the shell named `shell` ("powershell"
// when absent): "cmd" anywhere in the name, "bash" and "sh" run the POSIX
// shells; PowerShell runs as pwsh where it is installed, else bash.
Result<std::vector<std::string>> shell_argv(const DesktopPrograms& programs, std::optional<std::string_view> shell,
                                            const std::string& command);

// {stdout, stderr, exit_code, success}; a run stopped at the time limit or
// cut at the cap says so at the end of its standard error.
Result<Json> run_shell_command(const DesktopPrograms& programs, const std::string& command,
                               std::optional<std::string> cwd, std::optional<std::string_view> shell,
                               const ShellLimits& limits);

// The executor's "shell:run": the command's standard output when it exits
// with 0, else its standard error, trailing white space removed.
Result<std::string> run_executor_shell(const DesktopPrograms& programs, std::string_view cmd,
                                       const ShellLimits& limits);

}  // namespace zem::automation
