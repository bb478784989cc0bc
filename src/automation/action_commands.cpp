/*
 * Connects the automation commands to the application: the handlers read their arguments, gather
 * services, settings and program lookups, and pass them to the functions that do the work. The
 * widest case is elvy_execute, which fills an ExecutorEnv and hands it to execute_action() with
 * the action's name and its raw data text. Settings are read again for each request. Commands that
 * run shell text first check the label of the calling window.
 */
#include "automation/action_commands.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <thread>

#include "automation/action_executor.hpp"
#include "automation/app_launcher.hpp"
#include "automation/app_opening.hpp"
#include "automation/desktop_commands.hpp"
#include "automation/guarded_shell.hpp"
#include "automation/paint_script.hpp"
#include "automation/settings_pages.hpp"
#include "core/process_flags.hpp"
#include "core/utf8.hpp"
#include "platform/accessible_fields.hpp"
#include "platform/app_launcher.hpp"

namespace zem::automation {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

// Collects what opening an application needs. The addresses come from settings, with public pages
// as fallbacks, so an installation can redirect them without a rebuild.
AppOpeningEnv opening_env(AppHandle& app, const DesktopPrograms& programs) {
  const auto& s = app.settings();
  AppOpeningEnv e;
  e.programs = programs;
  e.self_executable = current_executable_text("zemora");
  // Read once for the whole request.
  e.full_control = full_control_enabled.load();
  // A callback rather than a list: the desktop entries are collected only if the opening code asks
  // for them, and then afresh.
  e.entries = [] { return collect_desktop_entries(application_roots()); };
  e.search_home_url = s.text("open_app_search_home_url", "https://www.google.com/");
  e.youtube_url = s.text("open_app_youtube_url", "https://www.youtube.com/");
  e.spotify_url = s.text("open_app_spotify_url", "https://open.spotify.com/");
  e.settings_tool = [programs](std::string_view page) { return settings_tool_for(programs, page); };
  auto launcher = app.services().get<platform::AppLauncher>();
  // The lambda shares ownership of the launcher, so the service outlives this function. Without
  // the service, launch_entry stays unset.
  if (launcher) e.launch_entry = [launcher](const std::string& file) { return launcher->launch(file); };
  return e;
}

// Unless set otherwise, a command gets 120000 ms, which is two minutes, and 1 << 20 bytes of
// output, which is 1 MiB.
ShellLimits shell_limits(AppHandle& app) {
  ShellLimits l;
  l.time_limit = std::chrono::milliseconds(app.settings().integer("shell_command_timeout_ms", 120000));
  l.max_output = static_cast<std::size_t>(app.settings().integer("shell_command_max_output_bytes", 1 << 20));
  return l;
}

// The buffer starts zeroed and its last byte is kept from gethostname(), so the text is terminated
// even if a long name is cut. A failure or a name that is not valid UTF-8 gives an empty string,
// which system:getInfo reports as "unknown".
std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string name(buf);
  return is_valid_utf8(name) ? name : std::string();
}

std::string machine_arch() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  return u.machine;
}

// The programs are set before the settings_tool lambda, which copies them out of this struct; in
// the other order it would capture an empty lookup.
LauncherEnv launcher_env(AppHandle& app) {
  const auto& s = app.settings();
  LauncherEnv e;
  e.programs = system_programs();
  e.settings_tool = [programs = e.programs](std::string_view page) { return settings_tool_for(programs, page); };
  e.entries = [] { return collect_desktop_entries(application_roots()); };
  // Maps an address scheme, colon included, to a web page: "tg:" gives the Telegram page, while
  // "tg" without the colon gives an empty string. The five addresses are copied in, so the
  // callback needs no settings object later.
  e.fallback_page = [tg = s.text("launch_fallback_telegram_url", "https://web.telegram.org/"),
                     spotify = s.text("launch_fallback_spotify_url", "https://open.spotify.com/"),
                     discord = s.text("launch_fallback_discord_url", "https://discord.com/app"),
                     netflix = s.text("launch_fallback_netflix_url", "https://www.netflix.com/"),
                     whatsapp = s.text("launch_fallback_whatsapp_url", "https://web.whatsapp.com/")](
                        std::string_view scheme) -> std::string {
    if (scheme == "tg:") return tg;
    if (scheme == "spotify:") return spotify;
    if (scheme == "discord:") return discord;
    if (scheme == "netflix:") return netflix;
    if (scheme == "whatsapp:") return whatsapp;
    return {};
  };
  return e;
}

}  // namespace

void bind_action_commands(CommandRegistry& registry) {
  registry.bind("elvy_execute", [](CommandContext& ctx) -> Result<Json> {
    auto action = ZEM_TRY(ctx.arg<std::string>("action"));
    auto data = ZEM_TRY(ctx.arg<std::string>("data"));
    // The window check comes before any service is fetched, and it has to happen here:
    // execute_action() receives no window label and cannot check it itself.
    if (action == "shell:run") ZEM_CHECK(require_shell_window(ZEM_TRY(ctx.window()).window_label));
    AppHandle& app = ctx.app();
    // These shared pointers must stay in scope until execute_action() returns, since the
    // environment below stores only raw pointers to the services. A service that is not registered
    // becomes a null pointer, which the executor's actions test for.
    auto audio = app.services().get<platform::AudioOutput>();
    auto setter = app.services().get<platform::BacklightSetter>();
    auto media = app.services().get<platform::MediaSessions>();
    auto windows = app.services().get<platform::DesktopWindows>();
    auto fields = app.services().get<platform::AccessibleFields>();
    ExecutorEnv env;
    env.input = input_executor(app);
    env.audio = audio.get();
    env.media = media.get();
    env.windows = windows.get();
    env.fields = fields.get();
    env.self_pid = ::getpid();
    env.controls = ControlsEnv{audio.get(), setter.get(), app.settings().text("backlight_root", "/sys/class/backlight")};
    env.programs = system_programs();
    env.shell_limits = shell_limits(app);
    // Needs env.programs, so it has to follow the line that fills it.
    env.opening = opening_env(app, env.programs);
    env.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    env.hostname = host_name();
    env.arch = machine_arch();
    return Json(ZEM_TRY(execute_action(env, action, data)));
  });
  registry.bind("os_launch_application", [](CommandContext& ctx) -> Result<Json> {
    auto id = ZEM_TRY(ctx.arg<std::string>("appIdentifier"));
    auto args = ZEM_TRY(ctx.opt_arg<std::vector<std::string>>("args")).value_or(std::vector<std::string>{});
    return launch_application(launcher_env(ctx.app()), id, args);
  });
  registry.bind("os_open_settings", [](CommandContext& ctx) -> Result<Json> {
    auto page = ZEM_TRY(ctx.opt_arg<std::string>("page"));
    // The string_view points into the local page string, which lives until open_settings()
    // returns. A missing page stays distinct from an empty one.
    return open_settings(launcher_env(ctx.app()), page ? std::optional<std::string_view>(*page) : std::nullopt);
  });
  registry.bind("os_run_shell_command", [](CommandContext& ctx) -> Result<Json> {
    auto command = ZEM_TRY(ctx.arg<std::string>("command"));
    auto cwd = ZEM_TRY(ctx.opt_arg<std::string>("cwd"));
    auto shell = ZEM_TRY(ctx.opt_arg<std::string>("shell"));
    // Placed after the arguments are read but before the command starts, so a window that is
    // refused runs nothing.
    ZEM_CHECK(require_shell_window(ZEM_TRY(ctx.window()).window_label));
    return run_shell_command(system_programs(), command, cwd,
                             shell ? std::optional<std::string_view>(*shell) : std::nullopt, shell_limits(ctx.app()));
  });
  registry.bind("paint_draw_script", [](CommandContext& ctx) -> Result<Json> {
    auto subject = ZEM_TRY(ctx.opt_arg<std::string>("subject"));
    auto speed = ZEM_TRY(ctx.opt_arg<double>("speed"));
    const std::string override_path = ctx.app().settings().text("paint_script_path", "");
    // An empty setting counts as not set and selects the standard script path.
    return start_paint_drawing(system_programs(), override_path.empty() ? paint_script_path() : std::filesystem::path(override_path),
                               subject, speed);
  });
}

}  // namespace zem::automation
