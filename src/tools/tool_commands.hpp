// The tool commands: one short tool run or free command line in the
// workspace, answered with its exit code and captured output
// (`run_tool_command`), and the presence and versions of Python, Node.js,
// npm and git (`detect_tools`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process_table.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "guard/workspace_state.hpp"
#include "toolenv/tool_run_result.hpp"

namespace zem::tools {

using toolenv::ToolCommandResult;

struct ToolCommandRequest {
  std::optional<std::string> root;
  std::optional<std::string> tool;
  std::optional<std::vector<std::string>> args;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::string> command;
  std::optional<std::string> cwd;
  // With a call id the run can be cancelled (dev_runner_cancel) while it runs.
  std::optional<std::string> call_id;
};

using toolenv::kToolOutputAppendWhileAtMost;
inline constexpr std::size_t kToolOutputReadSize = 4096;

// `collectors` runs the two output collectors; `runs` holds the run under
// its call id while it lasts.
Result<ToolCommandResult> run_tool_command(const guard::ActiveWorkspaceState& state,
                                           const ToolCommandRequest& request, Executor& collectors,
                                           ProcessTable* runs = nullptr);

// The four detection rows: python, node, npm, git.
Json detect_tools();

}  // namespace zem::tools
