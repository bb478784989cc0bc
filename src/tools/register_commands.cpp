// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include <map>

#include "tools/register_commands.hpp"
#include "tools/dev_runner.hpp"
#include "tools/mcp_client.hpp"
#include "tools/package_scripts.hpp"
#include "tools/tool_commands.hpp"
#include "tools/tool_states.hpp"
#include "tools/url_probe.hpp"
#include "guard/workspace_state.hpp"

namespace zem::tools {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

// Both limits are read from the settings on each call, not fixed when the commands are bound. The
// handshake limit applies separately to initialize, its notification and tools/list, so with 15 s
// a connect can take longer than 15 s in total.
McpTimeouts mcp_timeouts(const AppHandle& app) {
  McpTimeouts t;
  t.handshake = std::chrono::seconds(app.settings().integer("mcp_handshake_timeout_secs", 15));
  t.tool_call = std::chrono::seconds(app.settings().integer("mcp_tool_call_timeout_secs", 60));
  return t;
}

}  // namespace

// Handlers pull their arguments and states through ZEM_TRY, which returns a failure at once, so
// the work starts only after all of them were obtained. The quoted names are the keys that callers
// must send.
void register_commands(ipc::CommandRegistry& registry) {
  // The spelled-out return type lets one handler body return a failure, a Json or a Result<Json>.
  registry.bind("detect_tools", [](CommandContext&) -> Result<Json> { return detect_tools(); });

  registry.bind("run_tool_command", [](CommandContext& ctx) -> Result<Json> {
    ToolCommandRequest req;
    // These fields are all optional at this point; which combinations are acceptable is left to
    // run_tool_command.
    req.root = ZEM_TRY(ctx.opt_arg<std::string>("root"));
    req.tool = ZEM_TRY(ctx.opt_arg<std::string>("tool"));
    req.args = ZEM_TRY(ctx.opt_arg<std::vector<std::string>>("args"));
    req.timeout_secs = ZEM_TRY(ctx.opt_arg<std::uint64_t>("timeoutSecs"));
    req.command = ZEM_TRY(ctx.opt_arg<std::string>("command"));
    req.cwd = ZEM_TRY(ctx.opt_arg<std::string>("cwd"));
    req.call_id = ZEM_TRY(ctx.opt_arg<std::string>("callId"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    // Tool commands share the project-script runs' table, so the one cancel
    // command reaches both.
    auto runs = ZEM_TRY(ctx.state<DevRunnerState>("runs"));
    auto result = ZEM_TRY(run_tool_command(*state, req, ctx.app().runtime().blocking(), &runs->runs));
    return result.to_json();
  });

  // The call id is chosen by the caller, who needs the same text later to cancel the run.
  registry.bind("dev_runner_run", [](CommandContext& ctx) -> Result<Json> {
    auto call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    auto kind = ZEM_TRY(ctx.arg<std::string>("kind"));
    auto cwd = ZEM_TRY(ctx.arg<std::string>("cwd"));
    auto target = ZEM_TRY(ctx.arg<std::string>("target"));
    auto runs = ZEM_TRY(ctx.state<DevRunnerState>("state"));
    auto workspace = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("workspace"));
    return run_project_command(ctx.app(), *runs, *workspace, call_id, kind, cwd, target);
  });

  registry.bind("dev_runner_cancel", [](CommandContext& ctx) -> Result<Json> {
    auto call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    auto runs = ZEM_TRY(ctx.state<DevRunnerState>("state"));
    // An id with no run gives the same null answer as a successful cancel, so a caller cannot tell
    // from it whether anything was stopped.
    cancel_project_command(*runs, call_id);
    return Json();
  });

  registry.bind("dev_runner_detect", [](CommandContext& ctx) -> Result<Json> {
    auto rows = ctx.app().runtime().spawn_blocking([] { return detect_dev_runners(); });
    // get() waits for the detection task and rethrows what it threw; the handler turns that into
    // an empty list, so the command itself does not fail.
    try {
      return rows.get();
    } catch (...) {
      return Json::array();
    }
  });

  registry.bind("package_scripts", [](CommandContext& ctx) -> Result<Json> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return package_scripts(*state, root);
  });

  registry.bind("check_url_alive", [](CommandContext& ctx) -> Result<Json> {
    auto url = ZEM_TRY(ctx.arg<std::string>("url"));
    auto timeout = std::chrono::milliseconds(ctx.app().settings().integer("url_probe_timeout_ms", 2000));
    return Json(check_url_alive(url, timeout));
  });

  registry.bind("mcp_connect", [](CommandContext& ctx) -> Result<Json> {
    McpConnectRequest req;
    req.name = ZEM_TRY(ctx.arg<std::string>("name"));
    req.command = ZEM_TRY(ctx.arg<std::string>("command"));
    req.args = ZEM_TRY(ctx.opt_arg<std::vector<std::string>>("args"));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma in the map type.
    req.env = ZEM_TRY((ctx.opt_arg<std::map<std::string, std::string>>("env")));
    auto state = ZEM_TRY(ctx.state<McpState>("state"));
    // The executor passed here hosts the connection's reader, a task that stays until the server's
    // output ends, so each connected server keeps one task busy there.
    return mcp_connect(*state, req, ctx.app().runtime().blocking(), mcp_timeouts(ctx.app()));
  });

  registry.bind("mcp_call_tool", [](CommandContext& ctx) -> Result<Json> {
    auto server = ZEM_TRY(ctx.arg<std::string>("server"));
    auto tool = ZEM_TRY(ctx.arg<std::string>("tool"));
    // The tool arguments are required, but their shape is not checked here; they go into the
    // request as they are.
    auto args = ZEM_TRY(ctx.arg<Json>("args"));
    auto state = ZEM_TRY(ctx.state<McpState>("state"));
    return mcp_call_tool(*state, server, tool, args, mcp_timeouts(ctx.app()));
  });

  registry.bind("mcp_list_tools", [](CommandContext& ctx) -> Result<Json> {
    auto server = ZEM_TRY(ctx.opt_arg<std::string>("server"));
    auto state = ZEM_TRY(ctx.state<McpState>("state"));
    // Without a server name the answer covers all connected servers.
    return mcp_list_tools(*state, server);
  });

  registry.bind("mcp_disconnect", [](CommandContext& ctx) -> Result<Json> {
    auto name = ZEM_TRY(ctx.arg<std::string>("name"));
    auto state = ZEM_TRY(ctx.state<McpState>("state"));
    // Disconnecting an unknown name also answers null, so the command can be repeated.
    mcp_disconnect(*state, name);
    return Json();
  });
}

}  // namespace zem::tools
