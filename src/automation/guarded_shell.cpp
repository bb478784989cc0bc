/*
 * Takes a command line through refusal, choice of shell, run and shaping of the result.
 * run_shell_command refuses by zero_delete_pattern and returns a JSON record even when the command
 * fails; run_executor_shell refuses by executor_command_blocked, asks for bash and returns a
 * single text. Both refusals first look for fixed fragments in the lower-cased line and then use
 * rm_calls, which reads the line word by word. Neither entry point calls require_shell_window, so
 * that check is left to a caller that knows the window label.
 */
#include "automation/guarded_shell.hpp"

#include <algorithm>
#include <array>

#include "core/utf8.hpp"
#include "ipc/window_labels.hpp"

namespace zem::automation {

namespace {

// Entries must be lower case, since they are searched for in lowered text. zero_delete_pattern
// also returns "rm -rf /" by its index 6, so inserting or moving an entry before it changes what
// is reported.
constexpr std::array<std::string_view, 10> kZeroDelete = {
    "rmdir /s /q c:\\", "rmdir /s /q c:", "del /f /s /q c:\\", "del /s /q c:\\", "format c:", "format d:",
    "rm -rf /", "drop database", "mkfs", "--no-preserve-root"};

// The blank at the end of "format " matters: "format c:" is refused, while "--format=json" does
// not match.
constexpr std::array<std::string_view, 9> kExecutorBlocked = {
    "rm -rf", "del /", "rmdir", "format ", "shutdown", ":(){:|:&};:", "mkfs", "poweroff", "reboot"};

// One rm of a command line, with its options as rm reads them.
struct RmCall {
  bool recursive = false, force = false;
  std::vector<std::string> operands;
};

// The words of each simple command of a shell line: split at blanks and at
// the characters that end or nest a command (; & | ( ) ` and line ends),
// quotes and backslashes taken off as the shell would.
std::vector<std::vector<std::string>> simple_commands(std::string_view line) {
  // Starts with one empty command so that commands.back() is valid from the first word on.
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  bool in_word = false;
  auto end_word = [&] {
    // Tests in_word and not word.empty(), so that a quoted empty argument ('') is kept as a word.
    if (in_word) commands.back().push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' || c == '"') {
      // A quote that is not closed runs to the end of the line.
      const std::size_t close = line.find(c, i + 1);
      const std::size_t stop = close == std::string_view::npos ? line.size() : close;
      word.append(line.substr(i + 1, stop - i - 1));
      in_word = true;
      // The loop's increment then steps past the closing quote. The word stays open, so r'm' is
      // joined into rm.
      i = stop;
    } else if (c == '\\' && i + 1 < line.size()) {
      // The next character is taken literally, so \rm becomes rm. A backslash at the very end of
      // the line falls through to the last branch as an ordinary character.
      word.push_back(line[++i]);
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (std::string_view(";&|()`\n\r").find(c) != std::string_view::npos) {
      end_word();
      // A run of separators such as && opens just one new command. The last command may stay
      // empty, and rm_calls finds nothing in it.
      if (!commands.back().empty()) commands.emplace_back();
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  end_word();
  return commands;
}

std::vector<RmCall> rm_calls(std::string_view line) {
  std::vector<RmCall> calls;
  for (const auto& words : simple_commands(line)) {
    // Looks at each word and not just the first, so an rm behind another program is found: "sudo
    // rm -r -f /x" gives recursive, force and the operand /x.
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string_view w = words[i];
      if (w != "rm" && !w.ends_with("/rm")) continue;
      RmCall call;
      bool options = true;
      for (std::size_t j = i + 1; j < words.size(); ++j) {
        const std::string& a = words[j];
        if (options && a == "--") {
          // After "--" the remaining words are operands, even those that begin with a dash.
          options = false;
        } else if (options && a.starts_with("--")) {
          call.recursive |= a == "--recursive";
          call.force |= a == "--force";
        } else if (options && a.size() > 1 && a[0] == '-') {
          // Short options may be bundled, so -rfv sets both flags. A lone "-" is too short for
          // this branch and counts as an operand.
          call.recursive |= a.find_first_of("rR") != std::string::npos;
          call.force |= a.find('f') != std::string::npos;
        } else {
          call.operands.push_back(a);
        }
      }
      calls.push_back(std::move(call));
      break;  // the rest of this command is that rm's arguments
    }
  }
  return calls;
}

std::string trailing_trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text;
}

Result<CapturedRun> run_in(const DesktopPrograms& programs, std::vector<std::string> argv,
                           const std::optional<std::string>& cwd, const ShellLimits& limits) {
  // programs.run has no parameter for a folder, so only runs without one go through the injected
  // function; with a folder, run_captured is called directly.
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

Status require_shell_window(std::string_view window_label) {
  if (ipc::is_main_window(window_label) || window_label == "elvy-companion-popup") return ok_status();
  return fail(kShellWindowRefused);
}

// The view returned points into kZeroDelete, not into `command`, so it stays valid after the
// command text is gone.
std::optional<std::string_view> zero_delete_pattern(std::string_view command) {
  const std::string lowered = to_lower_unicode(trim_unicode(command));
  for (auto p : kZeroDelete)
    if (lowered.find(p) != std::string::npos) return p;
  for (const auto& rm : rm_calls(lowered)) {
    // One absolute operand among several is enough: "rm -r -f a /b" matches.
    const bool from_root = std::any_of(rm.operands.begin(), rm.operands.end(),
                                       [](const std::string& o) { return o.starts_with('/'); });
    if (rm.recursive && rm.force && from_root) return kZeroDelete[6];  // "rm -rf /"
  }
  return std::nullopt;
}

bool executor_command_blocked(std::string_view command) {
  const std::string lowered = to_lower_unicode(command);
  for (auto p : kExecutorBlocked)
    if (lowered.find(p) != std::string::npos) return true;
  // No absolute path is needed here, unlike in zero_delete_pattern: "rm -r -f build" is refused.
  for (const auto& rm : rm_calls(lowered))
    if (rm.recursive && rm.force) return true;
  return false;
}

Result<std::vector<std::string>> shell_argv(const DesktopPrograms& programs, std::optional<std::string_view> shell,
                                            const std::string& command) {
  // The name is compared in lower case, so "CMD.exe" leads to bash. Names other than the cmd, bash
  // and sh forms take the PowerShell route below. The command is handed over as one argument,
  // which leaves its parsing to the chosen shell.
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
    // Puts each note on a line of its own, even when the command's last error line has no line
    // end.
    if (!err.empty() && err.back() != '\n') err += '\n';
    err += line;
  };
  // Measures the raw bytes, because utf8_lossy may change the length. A stream that holds exactly
  // the cap is reported as cut too.
  if (run->out.size() >= limits.max_output || run->err.size() >= limits.max_output)
    note(fmt::format("[output cut at {} bytes per stream]", limits.max_output));
  if (run->timed_out)
    note(fmt::format("[command stopped after {:g} s: it ran past the time limit]", limits.time_limit.count() / 1000.0));
  Json record{{"stdout", out}, {"stderr", err}, {"exit_code", run->status.code}};
  // A non-zero exit still yields a record, with success false; a timed-out run is never a success,
  // whatever its exit code.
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
  // Here a timeout is an error and the captured output is dropped, whereas run_shell_command
  // returns it with a note.
  if (run->timed_out)
    return fail("The command was stopped after {:g} s: it ran past the time limit", limits.time_limit.count() / 1000.0);
  // A failing command is not an error result: its standard error comes back as the value.
  return trailing_trimmed(utf8_lossy(run->status.success() ? run->out : run->err));
}

}  // namespace zem::automation
