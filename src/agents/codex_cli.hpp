// Codex runs: "codex exec" once on a prompt that travels on its standard
// input, in the active workspace, in a fresh empty private folder (an
// isolated run) or in one holding a picture (an image run); output as
// "codex-cli-output" events until "codex-cli-done".
#pragma once

#include <optional>
#include <string>

#include "agents/agent_run_states.hpp"
#include "agents/agent_run_supervision.hpp"
#include "guard/workspace_state.hpp"

namespace zem::agents {

extern const AgentTool kCodexTool;

struct CodexRunRequest {
  std::string call_id;
  std::string prompt;
  std::string cwd;  // looked at only for a workspace run
  std::string sandbox_mode;
  std::optional<std::string> model;
  std::optional<std::string> image_base64;
  bool isolated = false;
};

// The body of `codex_cli_run`.
Result<Json> run_codex(ipc::AppHandle& app, CodexCliState& state, const guard::ActiveWorkspaceState& workspace,
                       const CodexRunRequest& request);

}  // namespace zem::agents
