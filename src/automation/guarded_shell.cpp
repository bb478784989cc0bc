#include "automation/guarded_shell.hpp"

#include <array>

#include "core/utf8.hpp"

namespace zem::automation {

namespace {

constexpr std::array<std::string_view, 10> kZeroDelete = {
    "rmdir /s /q c:\\", "rmdir /s /q c:", "del /f /s /q c:\\", "del /s /q c:\\", "format c:", "format d:",
    "rm -rf /", "drop database", "mkfs", "--no-preserve-root"};

constexpr std::array<std::string_view, 9> kExecutorBlocked = {
    "rm -rf", "del /", "rmdir", "format ", "shutdown", ":(){:|:&};:", "mkfs", "poweroff", "reboot"};

std::string trailing_trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text;
}

Result<CapturedRun> run_in(const DesktopPrograms& programs, std::vector<std::string> argv,
                           const std::optional<std::string>& cwd, const ShellLimits& limits) {
  if (!cwd) return programs.run(argv, limits.time_limit, limits.max_output);
  // The child's folder is given to the shell itself, so that a folder that
  // does not exist fails the start with the system's text.
  SpawnOptions o;
  o.argv = std::move(argv);
  o.env = environment_with({});
  o.cwd = *cwd;
  SpawnFailure why;
  auto run = run_captured(std::move(o), limits.time_limit, limits.max_output, &why);
  if (!run) return fail("{}", why.reason.empty() ? run.error().message : why.reason);
  return run;
}

}  // namespace

std::optional<std::string_view> zero_delete_pattern(std::string_view command) {
  const std::string lowered = to_lower_unicode(trim_unicode(command));
  for (auto p : kZeroDelete)
    if (lowered.find(p) != std::string::npos) return p;
  return std::nullopt;
}

bool executor_command_blocked(std::string_view command) {
  const std::string lowered = to_lower_unicode(command);
  for (auto p : kExecutorBlocked)
    if (lowered.find(p) != std::string::npos) return true;
  return false;
}

Result<std::vector<std::string>> shell_argv(const DesktopPrograms& programs, std::optional<std::string_view> shell,
                                            const std::string& command) {
  const std::string name = to_lower_unicode(shell ? *shell : std::string_view("powershell"));
  auto posix = [&](const char* which) -> Result<std::vector<std::string>> {
    auto path = programs.find(which);
    if (!path) return fail("{} is not installed", which);
    return std::vector<std::string>{*path, "-c", command};
  };
  if (name.find("cmd") != std::string::npos || name == "bash") return posix("bash");
  if (name == "sh") return posix("sh");
  if (auto pwsh = programs.find("pwsh"))
    return std::vector<std::string>{*pwsh, "-NoProfile", "-NonInteractive", "-Command", command};
  return posix("bash");
}

Result<Json> run_shell_command(const DesktopPrograms& programs, const std::string& command,
                               std::optional<std::string> cwd, std::optional<std::string_view> shell,
                               const ShellLimits& limits) {
  if (auto p = zero_delete_pattern(command))
    return fail("Command rejected under zero-deletion system protection: contains `{}`", *p);
  auto argv = shell_argv(programs, shell, command);
  if (!argv) return fail("Failed to execute command: {}", argv.error().message);
  auto run = run_in(programs, std::move(*argv), cwd, limits);
  if (!run) return fail("Failed to execute command: {}", run.error().message);
  std::string out = utf8_lossy(run->out), err = utf8_lossy(run->err);
  auto note = [&](const std::string& line) {
    if (!err.empty() && err.back() != '\n') err += '\n';
    err += line;
  };
  if (run->out.size() >= limits.max_output || run->err.size() >= limits.max_output)
    note(fmt::format("[output cut at {} bytes per stream]", limits.max_output));
  if (run->timed_out)
    note(fmt::format("[command stopped after {:g} s: it ran past the time limit]", limits.time_limit.count() / 1000.0));
  Json record{{"stdout", out}, {"stderr", err}, {"exit_code", run->status.code}};
  record["success"] = run->status.success() && !run->timed_out;
  return record;
}

Result<std::string> run_executor_shell(const DesktopPrograms& programs, std::string_view cmd,
                                       const ShellLimits& limits) {
  const std::string command(trim_unicode(cmd));
  if (command.empty()) return fail("Command required");
  if (executor_command_blocked(command)) return fail(kExecutorCommandBlocked);
  auto argv = ZEM_TRY(shell_argv(programs, "bash", command));
  auto run = programs.run(argv, limits.time_limit, limits.max_output);
  if (!run) return fail("{}", run.error().message);
  if (run->timed_out)
    return fail("The command was stopped after {:g} s: it ran past the time limit", limits.time_limit.count() / 1000.0);
  return trailing_trimmed(utf8_lossy(run->status.success() ? run->out : run->err));
}

}  // namespace zem::automation
