// Claude Code runs: the "claude" tool once, non-interactively, on a prompt in
// the active workspace, its stream-JSON output forwarded as
// "claude-code-cli-output" events until "claude-code-cli-done".
#pragma once

#include <optional>
#include <string>

#include "agents/agent_run_states.hpp"
#include "agents/agent_run_supervision.hpp"
#include "guard/workspace_state.hpp"

namespace zem::agents {

extern const AgentTool kClaudeCodeTool;

struct ClaudeCodeRunRequest {
  std::string call_id;
  std::string prompt;
  std::string cwd;
  std::string sandbox_mode;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
};

// The body of `claude_code_cli_run`.
Result<Json> run_claude_code(ipc::AppHandle& app, ClaudeCodeCliState& state, const guard::ActiveWorkspaceState& workspace,
                             const ClaudeCodeRunRequest& request);

}  // namespace zem::agents
