// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "agents/agent_run_states.hpp"
#include "agents/agent_sign_in.hpp"
#include "agents/agent_tool_detection.hpp"
#include "agents/agent_tool_install.hpp"
#include "agents/claude_code_cli.hpp"
#include "agents/codex_cli.hpp"
#include "agents/gemini_cli.hpp"
#include "agents/register_commands.hpp"
#include "guard/workspace_state.hpp"

namespace zem::agents {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

// One body serves the three cancel commands. State selects whose runs are handed to
// cancel_agent_run, so a call id is matched only against runs of that tool.
template <typename State>
void bind_cancel(CommandRegistry& registry, std::string_view name) {
  registry.bind(name, [](CommandContext& ctx) -> Result<Json> {
    auto call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    auto state = ZEM_TRY(ctx.state<State>("state"));
    cancel_agent_run(state->runs, call_id);
    // The answer is JSON null and does not tell whether a run with that id was found.
    return Json();
  });
}

// Reads a time limit that the settings hold in whole seconds and answers it in milliseconds.
// Anything below one second is raised to one, so 0 and -5 both give 1000 ms and a limit can never
// be zero or negative.
std::chrono::milliseconds seconds_setting(const AppHandle& app, std::string_view key, std::chrono::seconds fallback) {
  auto secs = app.settings().integer(key, fallback.count());
  return std::chrono::seconds(secs < 1 ? 1 : secs);
}

std::chrono::milliseconds probe_limit(const AppHandle& app) {
  return seconds_setting(app, "agent_version_probe_secs", kAgentVersionProbeLimit);
}

}  // namespace

// Binds the run, cancel, detection, sign-in and install commands. The handlers capture nothing and
// take what they need from the context at call time, so settings and environment are read afresh
// for each command. ZEM_TRY ends a handler with the error of the first argument or state that
// cannot be had, before any tool is started.
void register_commands(ipc::CommandRegistry& registry) {
  registry.bind("claude_code_cli_run", [](CommandContext& ctx) -> Result<Json> {
    ClaudeCodeRunRequest r;
    r.call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    r.prompt = ZEM_TRY(ctx.arg<std::string>("prompt"));
    r.cwd = ZEM_TRY(ctx.arg<std::string>("cwd"));
    r.sandbox_mode = ZEM_TRY(ctx.arg<std::string>("sandboxMode"));
    // The key is optional here and stays nullopt when not sent; run_claude_code treats that like a
    // blank key.
    r.api_key = ZEM_TRY(ctx.opt_arg<std::string>("apiKey"));
    r.model = ZEM_TRY(ctx.opt_arg<std::string>("model"));
    auto state = ZEM_TRY(ctx.state<ClaudeCodeCliState>("state"));
    auto workspace = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("workspace"));
    // The request is a local passed by reference, so it has to outlive the call; it does, because
    // the handler returns only with the run's result.
    return run_claude_code(ctx.app(), *state, *workspace, r);
  });

  registry.bind("gemini_cli_run", [](CommandContext& ctx) -> Result<Json> {
    GeminiRunRequest r;
    r.call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    r.prompt = ZEM_TRY(ctx.arg<std::string>("prompt"));
    r.cwd = ZEM_TRY(ctx.arg<std::string>("cwd"));
    r.sandbox_mode = ZEM_TRY(ctx.arg<std::string>("sandboxMode"));
    // Unlike for Claude Code, this argument is required; a caller without a key sends an empty or
    // blank string.
    r.api_key = ZEM_TRY(ctx.arg<std::string>("apiKey"));
    r.model = ZEM_TRY(ctx.opt_arg<std::string>("model"));
    auto state = ZEM_TRY(ctx.state<GeminiCliState>("state"));
    auto workspace = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("workspace"));
    return run_gemini(ctx.app(), *state, *workspace, r);
  });

  registry.bind("codex_cli_run", [](CommandContext& ctx) -> Result<Json> {
    CodexRunRequest r;
    r.call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    r.prompt = ZEM_TRY(ctx.arg<std::string>("prompt"));
    r.cwd = ZEM_TRY(ctx.arg<std::string>("cwd"));
    r.sandbox_mode = ZEM_TRY(ctx.arg<std::string>("sandboxMode"));
    r.model = ZEM_TRY(ctx.opt_arg<std::string>("model"));
    r.image_base64 = ZEM_TRY(ctx.opt_arg<std::string>("imageBase64"));
    // Leaving the flag out means false. value_or applies only after ZEM_TRY has let the argument
    // through, so a failed read is reported and not taken for false.
    r.isolated = ZEM_TRY(ctx.opt_arg<bool>("isolated")).value_or(false);
    auto state = ZEM_TRY(ctx.state<CodexCliState>("state"));
    auto workspace = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("workspace"));
    return run_codex(ctx.app(), *state, *workspace, r);
  });

  // The State type and the command name must belong to the same tool, since nothing else ties a
  // cancel to the runs its run command registers.
  bind_cancel<ClaudeCodeCliState>(registry, "claude_code_cli_cancel");
  bind_cancel<CodexCliState>(registry, "codex_cli_cancel");
  bind_cancel<GeminiCliState>(registry, "gemini_cli_cancel");

  registry.bind("codex_cli_detect", [](CommandContext& ctx) -> Result<Json> {
    return detect_agent_tool("codex", probe_limit(ctx.app()));
  });
  // Detection goes by the executable name "claude", whereas cli_install expects the table id
  // "claude-code" for the same tool.
  registry.bind("claude_code_cli_detect", [](CommandContext& ctx) -> Result<Json> {
    return detect_agent_tool("claude", probe_limit(ctx.app()));
  });
  // Gemini has a detection function of its own, which is also given the user's home folder.
  registry.bind("gemini_cli_detect", [](CommandContext& ctx) -> Result<Json> {
    return detect_gemini_tool(ctx.app().folders().home, probe_limit(ctx.app()));
  });
  registry.bind("codex_cli_auth_status", [](CommandContext&) -> Result<Json> { return codex_auth_status(process_env()); });
  registry.bind("claude_code_auth_status",
                [](CommandContext&) -> Result<Json> { return claude_code_auth_status(process_env()); });

  registry.bind("cli_open_login", [](CommandContext& ctx) -> Result<Json> {
    auto tool = ZEM_TRY(ctx.arg<std::string>("tool"));
    // Without the flag the console is opened for signing in.
    auto sign_out = ZEM_TRY(ctx.opt_arg<bool>("signOut")).value_or(false);
    ZEM_CHECK(open_sign_in_console(tool, sign_out, ctx.app().folders().home));
    return Json();
  });

  registry.bind("codex_cli_login_with_key", [](CommandContext& ctx) -> Result<Json> {
    auto key = ZEM_TRY(ctx.arg<std::string>("key"));
    // The login has its own setting and default, separate from the version probe and the install
    // limits.
    auto limit = seconds_setting(ctx.app(), "codex_login_timeout_secs", kCodexLoginLimit);
    ZEM_CHECK(codex_login_with_key(ctx.app(), key, limit));
    return Json();
  });

  registry.bind("cli_installer_npm_available", [](CommandContext&) -> Result<Json> { return Json(npm_available()); });

  registry.bind("cli_install", [](CommandContext& ctx) -> Result<Json> {
    auto tool = ZEM_TRY(ctx.arg<std::string>("tool"));
    // The default of 30 minutes converts to 1800 seconds, the unit of the setting.
    auto limit = seconds_setting(ctx.app(), "cli_install_timeout_secs", kNpmInstallLimit);
    // Two limits apply one after the other: the first bounds npm itself, the second only the
    // version probe of the installed tool.
    return install_agent_tool(tool, limit, probe_limit(ctx.app()));
  });
}

}  // namespace zem::agents
