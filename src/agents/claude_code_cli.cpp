/*
 * Runs the Claude Code tool once on a prompt and describes to the shared supervisor how to read
 * its output. run_claude_code takes a run slot, resolves the folder and the program, checks the
 * prompt and model, builds the command line and hands it all to supervise_agent_run.
 * kClaudeCodeTool supplies the event names, the error-line reader and the messages for that run.
 */
#include "agents/claude_code_cli.hpp"

#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"
#include "guard/workspace_guard.hpp"

namespace zem::agents {

namespace {

// {"type":"result","is_error":true,"result":"..."}
std::optional<std::string> claude_error_line(const Json& o) {
  auto is_error = o.find("is_error");
  // is_error must be the JSON value true; when it is absent or false, the result line is not read
  // as an error.
  if (json_text_at(o, {"type"}) != "result" || is_error == o.end() || *is_error != true) return std::nullopt;
  return json_text_at(o, {"result"});
}

const HeadlineRule kClaudeHeadlines[] = {
    {{"invalid api key", "authentication_failed", "401"}, "Claude API key or login is invalid or expired."},
    {{"rate limit", "429", "usage limit", "overloaded"},
     "Claude usage limit or rate limit reached. Please try again later or check your Claude/API plan."},
    {{"not been trusted", "trust dialog"},
     "Claude Code refused to run in this workspace (trust check) \u2014 this should not happen; report it."},
};

}  // namespace

const AgentTool kClaudeCodeTool{
    "claude",
    "claude-code-cli-output",
    "claude-code-cli-done",
    claude_error_line,
    nullptr,
    kClaudeHeadlines,
    "Claude Code CLI request failed.",
    "Claude Code CLI didn't respond within 6 minutes and was stopped. This usually points to a network issue "
    "reaching Anthropic's API from this process \u2014 try again, or run `claude` from a terminal to check "
    "connectivity.",
    "claude exited with code {} and printed no error detail. Run `claude -p \"hi\"` from a terminal in this "
    "workspace to see the real error.",
};

Result<Json> run_claude_code(ipc::AppHandle& app, ClaudeCodeCliState& state, const guard::ActiveWorkspaceState& workspace,
                             const ClaudeCodeRunRequest& r) {
  // Taken before any step that can fail. state.runs is also what the cancel command hands to
  // cancel_agent_run, so the call id is what links a cancel to this run.
  RunSlot slot(state.runs, r.call_id);
  auto folder = ZEM_TRY(resolve_run_folder(workspace, r.cwd, "run Claude Code CLI"));
  auto path = toolenv::find_executable("claude");
  if (!path) return fail("claude CLI not found. Install it first.");

  // The prompt travels as a command-line argument after -p, not on standard input, so it has to
  // pass this check before the command is built.
  ZEM_CHECK(check_prompt_argument("claude", r.prompt));
  auto model = ZEM_TRY(model_argument(r.model));
  // An absent key and a blank one both end up as the empty string, and then neither --bare nor
  // ANTHROPIC_API_KEY is added below.
  std::string key = r.api_key ? std::string(trim_unicode(*r.api_key)) : std::string();

  SpawnOptions command = toolenv::build_tool_command(*path);
  command.cwd = folder;
  auto& args = command.argv;
  args.insert(args.end(), {"-p", r.prompt, "--output-format", "stream-json", "--verbose", "--include-partial-messages"});
  if (model) args.insert(args.end(), {"--model", *model});
  // Only the exact text "workspace-write" lifts the permission prompts; any other value, including
  // an empty one, falls to the Read-only tool list.
  if (r.sandbox_mode == "workspace-write") args.insert(args.end(), {"--permission-mode", "bypassPermissions"});
  else args.insert(args.end(), {"--allowedTools", "Read"});
  if (!key.empty()) {
    args.push_back("--bare");
    set_environment_entry(command.env, "ANTHROPIC_API_KEY", key);
  }
  return supervise_agent_run(app, kClaudeCodeTool, std::move(command), slot,
                             AgentRunOptions{std::nullopt, agent_run_watchdog(app)});
}

}  // namespace zem::agents
