/*
 * Runs the Gemini tool once on a prompt in the workspace and describes to the shared supervisor
 * how to read its output. run_gemini maps the sandbox mode to an approval mode, resolves the
 * folder and the program, and then adjusts the child's environment so that sign-in depends on the
 * request's key and not on a Gemini key the app inherited. kGeminiTool adds the event names, the
 * error-line reader, a filter for routine standard-error lines and the failure messages.
 */
#include "agents/gemini_cli.hpp"

#include "agents/gemini_key_profile.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"
#include "guard/workspace_guard.hpp"

namespace zem::agents {

namespace {

// {"type":"result","status":"error","error":{"message":"..."}}
std::optional<std::string> gemini_error_line(const Json& o) {
  // Both members must match, so a result line with any other status is not read as an error.
  if (json_text_at(o, {"type"}) != "result" || json_text_at(o, {"status"}) != "error") return std::nullopt;
  return json_text_at(o, {"error", "message"});
}

// The fragments are written in lower case, even for codes that the API spells RESOURCE_EXHAUSTED
// or PERMISSION_DENIED. Several fragments share one message where they stand for one cause.
const HeadlineRule kGeminiHeadlines[] = {
    {{"no longer supported for gemini code assist for individuals"},
     "Google retired this Gemini CLI sign-in route for individual Code Assist accounts. Use a Gemini API key in "
     "the Gemini tab."},
    {{"api key not valid", "api_key_invalid", "invalid api key"}, "Gemini API key is invalid or expired."},
    {{"resource_exhausted", "429", "rate limit", "quota"},
     "Gemini API quota/rate limit exceeded. Free tier has strict limits on Pro models; switch to 'Default (Auto)' "
     "or 'Gemini 3.1 Flash Lite' in the Model picker."},
    {{"is no longer available", "modelnotfound", "not available to new users"},
     "Selected Gemini model is deprecated or unavailable. Please switch to 'Default (Auto)' or 'Gemini 3.1 Flash "
     "Lite' in the Model picker."},
    {{"permission_denied", "403"},
     "Gemini API key doesn't have permission for this request. Check the key's project/API access."},
    {{"fetch failed"},
     "Gemini CLI network request failed. Google's API service temporarily timed out or failed to connect \u2014 "
     "please retry."},
};

}  // namespace

bool is_gemini_stderr_noise(std::string_view line) {
  // Compared at the very start of the line and with case respected; the same words further into a
  // line do not make it noise.
  for (std::string_view prefix : {"Warning: 256-color support", "YOLO mode is enabled", "Ripgrep is not available"})
    if (line.starts_with(prefix)) return true;
  return false;
}

const AgentTool kGeminiTool{
    "gemini",
    "gemini-cli-output",
    "gemini-cli-done",
    gemini_error_line,
    is_gemini_stderr_noise,
    kGeminiHeadlines,
    "Gemini CLI request failed.",
    "Gemini CLI process timed out waiting for standard output. This usually points to a network issue reaching "
    "Google's API from this process \u2014 try again, or run `gemini` from a terminal to check connectivity.",
    "gemini exited with code {} and printed no error detail. Run `gemini -p \"hi\"` from a terminal in this "
    "workspace to see the real error.",
};

Result<Json> run_gemini(ipc::AppHandle& app, GeminiCliState& state, const guard::ActiveWorkspaceState& workspace,
                        const GeminiRunRequest& r) {
  RunSlot slot(state.runs, r.call_id);
  const std::string key(trim_unicode(r.api_key));
  // Only the exact text "workspace-write" gives "yolo", in which the tool approves its own
  // actions; every other value gives the read-only "plan".
  const char* approval = r.sandbox_mode == "workspace-write" ? "yolo" : "plan";
  auto folder = ZEM_TRY(resolve_run_folder(workspace, r.cwd, "run Gemini CLI"));
  auto path = toolenv::find_executable("gemini");
  if (!path) return fail("gemini CLI not found. Install it first.");

  ZEM_CHECK(check_prompt_argument("gemini", r.prompt));
  auto model = ZEM_TRY(model_argument(r.model));
  // "auto" is a choice in the app and not a model name, so it is dropped and no --model is passed,
  // which leaves the choice to the tool.
  if (model && *model == "auto") model.reset();

  SpawnOptions command = toolenv::build_tool_command(*path);
  command.cwd = folder;
  command.argv.insert(command.argv.end(),
                      {"-p", r.prompt, "--output-format", "stream-json", "--approval-mode", approval, "--skip-trust"});
  set_environment_entry(command.env, "GEMINI_CLI_TRUST_WORKSPACE", "true");
  if (!key.empty()) {
    // The profile's settings enforce API-key sign-in, so it is prepared only when there is a key.
    // A failure here ends the run before the tool is started.
    auto profile = ZEM_TRY(prepare_gemini_key_profile(app));
    set_environment_entry(command.env, "GEMINI_CLI_HOME", profile.string());
    set_environment_entry(command.env, "GEMINI_API_KEY", key);
    // These variables can steer the tool to another key or to another sign-in route, so they are
    // taken out of the child's environment to leave GEMINI_API_KEY as the one in force.
    for (const char* name : {"GOOGLE_API_KEY", "GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_GENAI_USE_GCA"})
      set_environment_entry(command.env, name, std::nullopt);
  } else {
    // A key in the app's own environment must not reach the tool either.
    set_environment_entry(command.env, "GEMINI_API_KEY", std::nullopt);
  }
  if (model) command.argv.insert(command.argv.end(), {"--model", *model});
  return supervise_agent_run(app, kGeminiTool, std::move(command), slot,
                             AgentRunOptions{std::nullopt, agent_run_watchdog(app)});
}

}  // namespace zem::agents
