// Gemini runs: the "gemini" tool once, non-interactively, on a prompt in the
// active workspace, with its approval mode, workspace trust and, for an API
// key, the private key profile; output as "gemini-cli-output" events until
// "gemini-cli-done".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_run_states.hpp"
#include "agents/agent_run_supervision.hpp"
#include "guard/workspace_state.hpp"

namespace zem::agents {

extern const AgentTool kGeminiTool;

struct GeminiRunRequest {
  std::string call_id;
  std::string prompt;
  std::string cwd;
  std::string sandbox_mode;
  std::string api_key;  // empty or blank: no key
  std::optional<std::string> model;
};

// Standard-error lines the tool prints on every run, which say nothing about
// a failure.
bool is_gemini_stderr_noise(std::string_view line);

// The body of `gemini_cli_run`.
Result<Json> run_gemini(ipc::AppHandle& app, GeminiCliState& state, const guard::ActiveWorkspaceState& workspace,
                        const GeminiRunRequest& request);

}  // namespace zem::agents
