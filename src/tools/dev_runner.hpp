// The dev runner: a project command (a Node or Python file, also under a
// debugger, an npm script, jest, vitest, pytest, cargo run/test) run in the
// active workspace, sandboxed, registered under the caller's call id and
// reported line by line ("dev-runner-output") until "dev-runner-done".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"
#include "tools/tool_states.hpp"
#include "guard/workspace_state.hpp"

namespace zem::tools {

struct DevRunKind {
  std::string_view kind;
  std::string_view program;               // handed to the executable locator
  std::vector<std::string_view> args;     // before the target (when it takes one)
  enum Target { kNone, kFile, kScriptName } target = kNone;
};

// The ten kinds; nullptr for any other text (matched exactly).
const DevRunKind* find_dev_run_kind(std::string_view kind);

// The argument list of a kind for a trimmed target.
std::vector<std::string> dev_run_arguments(const DevRunKind& kind, const std::string& target);

// The folders of node and python, for the front of the child's PATH.
std::optional<std::string> dev_runner_tool_folders();

// The body of `dev_runner_run`: resolves when the run has ended, with
// {success, exitCode}.
Result<Json> run_project_command(ipc::AppHandle& app, DevRunnerState& runs,
                                 const guard::ActiveWorkspaceState& workspace, const std::string& call_id,
                                 const std::string& kind, const std::string& cwd,
                                 const std::string& target);

// `dev_runner_cancel`: kills the run's whole tree; unknown ids are no error.
void cancel_project_command(DevRunnerState& runs, const std::string& call_id);

// `dev_runner_detect`'s rows: node, npm, python, cargo.
Json detect_dev_runners();

}  // namespace zem::tools
