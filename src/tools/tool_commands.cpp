/*
 * Runs one program in a guarded workspace folder and returns its exit code and output, and
 * separately reports which developer tools are present. A request becomes an argument list, from
 * either a bash command line or an allowed tool with arguments. The child is then spawned, waited
 * for under a time limit and killed with its process tree, while two collectors gather its output.
 * When the caller passes a process table and a call id, the run holds a slot there from before the
 * spawn until its output has been read.
 */
#include "tools/tool_commands.hpp"

#include <algorithm>
#include <array>

#include "core/child_process.hpp"
#include "core/output_collector.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"
#include "toolenv/tool_path.hpp"
#include "guard/workspace_guard.hpp"

namespace zem::tools {

namespace {

// pwsh is started only as a program with its own argument list (the
// PowerShell tool); a command line is always bash's.
constexpr std::array<const char*, 9> kAllowedTools = {"npm", "npx", "node", "python", "py", "python3", "git", "cargo", "pwsh"};
constexpr char kActionWords[] = "run command";

// Without a value the limit is 30 seconds; a given one is held to 5 to 300, so 0 becomes 5 and
// 1000 becomes 300.
std::chrono::seconds time_limit(const std::optional<std::uint64_t>& secs) {
  if (!secs) return std::chrono::seconds(30);
  return std::chrono::seconds(std::clamp<std::uint64_t>(*secs, 5, 300));
}

// Both guards must pass before a folder is used. The folder returned is the one the second guard
// yields, not the caller's string.
Result<std::filesystem::path> guarded_folder(const guard::ActiveWorkspaceState& state, const std::string& folder) {
  ZEM_TRY(guard::guard_workspace_path(state, folder, kActionWords));
  return guard::guard_command_root(folder);
}

}  // namespace

Result<ToolCommandResult> run_tool_command(const guard::ActiveWorkspaceState& state,
                                           const ToolCommandRequest& req, Executor& collectors,
                                           ProcessTable* runs) {
  const auto limit = time_limit(req.timeout_secs);
  // A command of nothing but white space becomes empty here and so takes the tool branch.
  std::string command_text = req.command ? std::string(trim_unicode(*req.command)) : std::string();

  std::vector<std::string> argv;
  std::filesystem::path folder;
  std::string label;
  if (!command_text.empty()) {
    // A command line prefers cwd and falls back to root, while the tool branch reads root alone.
    const std::optional<std::string>& f = req.cwd ? req.cwd : req.root;
    if (!f) return fail("Command cwd/root is required");
    folder = ZEM_TRY(guarded_folder(state, *f));
    auto shell = toolenv::bash_tool_command(command_text);
    argv.push_back(shell.program);
    argv.insert(argv.end(), shell.args.begin(), shell.args.end());
    label = command_text;
  } else {
    if (!req.root) return fail("Command root is required");
    std::string tool = req.tool ? std::string(trim_unicode(*req.tool)) : std::string();
    if (tool.empty()) return fail("Tool is required");
    // The trimmed name must match an entry exactly, so a path such as /usr/bin/git is refused.
    if (std::find(kAllowedTools.begin(), kAllowedTools.end(), tool) == kAllowedTools.end())
      return fail("Tool not allowed: {}", tool);
    folder = ZEM_TRY(guarded_folder(state, *req.root));
    auto located = toolenv::find_executable(tool);
    if (!located) return fail("{} not found. Ensure it is installed and available to the app process PATH.", tool);
    argv.push_back(*located);
    if (req.args) argv.insert(argv.end(), req.args->begin(), req.args->end());
    label = tool;
  }

  SpawnOptions options;
  options.argv = std::move(argv);
  options.env = toolenv::tool_environment();
  options.cwd = folder;
  options.sandbox = SandboxLimits{};
  // The slot is taken before the child exists, so a cancel that arrives
  // while it starts still ends it.
  std::optional<RunSlot> slot;
  if (runs && req.call_id && !req.call_id->empty()) slot.emplace(*runs, *req.call_id);
  SpawnFailure why;
  auto spawned = ChildProcess::spawn(options, &why);
  if (!spawned) {
    return why.describe(label, "run");
  }
  auto child = std::move(*spawned);
  if (slot) slot->attach(child);
  // Both pipes are drained while the child runs: a full pipe would block its writes and hold it
  // until the time limit.
  auto out = OutputCollector::start(collectors, child->take_stdout(), kToolOutputAppendWhileAtMost,
                                    kToolOutputReadSize);
  auto err = OutputCollector::start(collectors, child->take_stderr(), kToolOutputAppendWhileAtMost,
                                    kToolOutputReadSize);

  bool timed_out = false;
  auto status = child->wait_for(limit);
  if (!status) {
    timed_out = true;
    child->kill_tree();
    status = child->wait();
  }
  // A descendant can keep a pipe open after the child has ended, so the wait for the collectors is
  // bounded. Both share one deadline: if stdout takes 7 of the 10 seconds, stderr gets the
  // remaining 3. The snapshots then take whatever has arrived.
  const auto grace = timed_out ? std::chrono::seconds(2) : std::chrono::seconds(10);
  const auto grace_end = std::chrono::steady_clock::now() + grace;
  out->wait_for(grace);
  err->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(grace_end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
  std::string stdout_text = utf8_lossy(out->snapshot());
  std::string stderr_text = utf8_lossy(err->snapshot());
  // Whatever the run left behind dies with it.
  child->kill_tree();
  const bool cancelled = slot && slot->cancelled();
  if (slot) slot->release();

  if (timed_out) {
    if (!trim_unicode(stderr_text).empty()) stderr_text.push_back('\n');
    stderr_text += fmt::format("Command timed out after {}s", limit.count());
  } else if (cancelled) {
    if (!trim_unicode(stderr_text).empty()) stderr_text.push_back('\n');
    stderr_text += "Command cancelled";
  }
  ToolCommandResult result;
  // The killed child has a status too, but a time-out is reported as -1 so that it is not read as
  // the tool's own exit code.
  result.code = timed_out ? -1 : status->code;
  result.success = !timed_out && status->code == 0;
  result.stdout_text = std::string(trim_unicode_end(stdout_text));
  result.stderr_text = std::string(trim_unicode_end(stderr_text));
  result.sandboxed = true;
  return result;
}

Json detect_tools() {
  struct Row {
    const char* id;
    const char* label;
    const char* hint;
  };
  static constexpr Row kRows[] = {
      {"python", "Python", "Install Python (sudo apt install python3)"},
      {"node", "Node.js", "Install Node.js (sudo apt install nodejs) or the LTS from nodejs.org"},
      {"npm", "NPM", "Install npm (sudo apt install npm); it comes with the Node.js LTS from nodejs.org"},
      {"git", "Git", "Install Git (sudo apt install git)"},
  };
  Json rows = Json::array();
  for (const auto& r : kRows) {
    // A missing tool still gets its row, with installed false and an empty version and path.
    auto path = toolenv::find_executable(r.id);
    Json row = Json::object();
    row["id"] = r.id;
    row["label"] = r.label;
    row["command"] = r.id;
    row["installed"] = path.has_value();
    row["version"] = path ? toolenv::probe_tool_version(*path) : std::string();
    row["path"] = path ? *path : std::string();
    row["install_hint"] = r.hint;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zem::tools
