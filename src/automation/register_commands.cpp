// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "automation/register_commands.hpp"

#include <chrono>
#include <filesystem>

#include "automation/action_commands.hpp"
#include "automation/companion_media.hpp"
#include "automation/companion_notifications.hpp"
#include "automation/companion_system.hpp"
#include "automation/desktop_commands.hpp"
#include "automation/pc_memory.hpp"
#include "core/atomic_file.hpp"
#include "core/process_flags.hpp"
#include "platform/desktop_notifications_watch.hpp"
#include "platform/media_sessions.hpp"
#include "platform/shell_integration.hpp"
#include "platform/system_controls.hpp"
#include "ipc/window_labels.hpp"

namespace zem::automation {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

// The full-control switch: lifts the workspace guard and the refusal of
// protected command folders while it is on. Off at every start; the front
// end sends its stored mode.
void bind_full_control(CommandRegistry& registry) {
  registry.bind("set_full_control_enabled", [](CommandContext& ctx) -> Result<Json> {
    // A missing or unusable argument ends the command here with an error, before the window check
    // and before the flag is touched.
    auto enabled = ZEM_TRY(ctx.arg<bool>("enabled"));
    // The companion's windows show pages that outside content reaches too;
    // only the main window, where the user sets it, may lift the guards.
    if (!ipc::is_main_window(ZEM_TRY(ctx.window()).window_label))
      return fail("Full control can only be changed in the main Zemora window");
    // Kept in memory alone, so the choice lasts until the program ends.
    full_control_enabled.store(enabled);
    return Json(enabled);
  });
  // Reading the switch is open to the other windows too; the window check guards just the change.
  registry.bind("get_full_control_enabled", [](CommandContext&) -> Result<Json> {
    return Json(full_control_enabled.load());
  });
}

// Start at log-on: the switch of the companion's set-up guide. The marker
// records that a choice was made, so the next start respects it.
void bind_autostart(CommandRegistry& registry) {
  // The service is looked up at each call, and when there is none the command answers with an
  // error instead of a plain "false", which would read as switched off.
  registry.bind("get_background_autostart_enabled", [](CommandContext& ctx) -> Result<Json> {
    auto autostart = ctx.app().services().get<platform::AutostartService>();
    if (!autostart) return fail(platform::kAutostartUnavailable);
    return Json(ZEM_TRY(autostart->is_enabled()));
  });
  registry.bind("set_background_autostart_enabled", [](CommandContext& ctx) -> Result<Json> {
    auto enabled = ZEM_TRY(ctx.arg<bool>("enabled"));
    auto autostart = ctx.app().services().get<platform::AutostartService>();
    if (!autostart) return fail(platform::kAutostartUnavailable);
    // The switch comes before the marker: if it fails, the command ends here and no choice is
    // recorded.
    ZEM_CHECK(enabled ? autostart->enable() : autostart->disable());
    const std::filesystem::path roaming = ctx.app().folders().roaming;
    // An empty folder would make the marker's path relative and put it in whatever the working
    // directory happens to be.
    if (roaming.empty()) return fail("the roaming application folder cannot be resolved");
    std::error_code ec;
    // A folder that already exists is no error for this call.
    std::filesystem::create_directories(roaming, ec);
    if (ec) return fail("cannot create {}: {}", roaming.string(), ec.message());
    // Written for "off" as well as for "on". The content is the same for both, so the marker says
    // that a choice was made, not which one.
    ZEM_CHECK(write_file_atomic(roaming / platform::kAutostartMarker, "1"));
    return Json(enabled);
  });
}

// ControlsEnv holds bare pointers, so the shared pointers are handed back through audio and setter
// to keep the services alive. The caller must hold both for as long as it uses the result; either
// may be null.
ControlsEnv controls_env(AppHandle& app, std::shared_ptr<platform::AudioOutput>& audio,
                         std::shared_ptr<platform::BacklightSetter>& setter) {
  audio = app.services().get<platform::AudioOutput>();
  setter = app.services().get<platform::BacklightSetter>();
  return ControlsEnv{audio.get(), setter.get(),
                     app.settings().text("backlight_root", "/sys/class/backlight")};
}

void bind_controls(CommandRegistry& registry) {
  registry.bind("companion_controls_get", [](CommandContext& ctx) -> Result<Json> {
    // Declared outside the call so that the services live until controls_get has returned.
    std::shared_ptr<platform::AudioOutput> audio;
    std::shared_ptr<platform::BacklightSetter> setter;
    return controls_get(controls_env(ctx.app(), audio, setter));
  });
  registry.bind("companion_control_set", [](CommandContext& ctx) -> Result<Json> {
    auto control = ZEM_TRY(ctx.arg<std::string>("control"));
    auto value = ZEM_TRY(ctx.arg<double>("value"));
    std::shared_ptr<platform::AudioOutput> audio;
    std::shared_ptr<platform::BacklightSetter> setter;
    ZEM_CHECK(control_set(controls_env(ctx.app(), audio, setter), control, value));
    return Json();
  });
}

// The memory functions take their roots as parameters; here they are given the real /proc and,
// unless a setting says otherwise, the usual cgroup mount.
void bind_pc_memory(CommandRegistry& registry) {
  registry.bind("pc_memory_report", [](CommandContext& ctx) -> Result<Json> {
    const auto limit = std::chrono::milliseconds(ctx.app().settings().integer("nvidia_smi_timeout_ms", 5000));
    // Taken before nvidia-smi is run, so that helper does not show up among the user's processes.
    auto snapshot = take_snapshot("/proc");
    return memory_report(snapshot, current_self(), query_nvidia_gpu(limit));
  });
  registry.bind("pc_memory_trim", [](CommandContext& ctx) -> Result<Json> {
    // The command does not answer before this pause is over, 1.5 seconds by default.
    const auto settle = std::chrono::milliseconds(ctx.app().settings().integer("memory_trim_settle_ms", 1500));
    return memory_trim("/proc", ctx.app().settings().text("cgroup_root", "/sys/fs/cgroup"), settle);
  });
  registry.bind("pc_memory_close_apps", [](CommandContext& ctx) -> Result<Json> {
    auto names = ZEM_TRY(ctx.arg<std::vector<std::string>>("names"));
    // The time between the polite signal and the forced one. With the default the command may take
    // about eight seconds: three of grace and up to five for the killed processes to go.
    const auto grace = std::chrono::milliseconds(ctx.app().settings().integer("close_apps_grace_ms", 3000));
    // Answers the number of processes ended, not of applications; a protected name among the
    // arguments comes back as an error.
    return Json(ZEM_TRY(close_apps(names, "/proc", grace)));
  });
}

// Turns a missing service into an error, so the commands below can use the pointer without a null
// check of their own.
Result<std::shared_ptr<platform::MediaSessions>> media_sessions(AppHandle& app) {
  auto sessions = app.services().get<platform::MediaSessions>();
  if (!sessions) return fail("No media session support in this build");
  return sessions;
}

void bind_media(CommandRegistry& registry) {
  registry.bind("companion_media_playing", [](CommandContext& ctx) -> Result<Json> {
    auto sessions = ZEM_TRY(media_sessions(ctx.app()));
    // A failed query is an error here, unlike in companion_media_get, which answers with an empty
    // snapshot.
    auto players = ZEM_TRY(sessions->players());
    return Json(any_playing(players));
  });
  registry.bind("companion_media_get", [](CommandContext& ctx) -> Result<Json> {
    auto sessions = ZEM_TRY(media_sessions(ctx.app()));
    auto players = sessions->players();
    // Without a bus there is no media app to show, which is no failure.
    if (!players) return media_snapshot(nullptr);
    return media_snapshot(current_player(*players));
  });
  registry.bind("companion_media_action", [](CommandContext& ctx) -> Result<Json> {
    // The argument is read before the service is looked up, so a bad request is reported as such
    // even where media support is missing.
    auto action = ZEM_TRY(ctx.arg<std::string>("action"));
    auto sessions = ZEM_TRY(media_sessions(ctx.app()));
    ZEM_CHECK(media_action(*sessions, action));
    return Json();
  });
  registry.bind("companion_open_media_url", [](CommandContext& ctx) -> Result<Json> {
    auto url = ZEM_TRY(ctx.arg<std::string>("url"));
    const auto& s = ctx.app().settings();
    // The accepted hosts are put together at each call, each with a default that a setting can
    // replace.
    MediaHosts hosts{{s.text("media_host_youtube", "youtube.com"), s.text("media_host_youtube_www", "www.youtube.com"),
                      s.text("media_host_youtube_music", "music.youtube.com"),
                      s.text("media_host_spotify", "open.spotify.com")}};
    // The opener is given the link that this check returns, not the text the page sent.
    auto link = ZEM_TRY(allowed_media_link(url, hosts));
    auto opener = ctx.app().services().get<platform::DesktopOpener>();
    if (!opener) return fail("The desktop could not open the link (this program has no desktop opener)");
    if (auto opened = opener->open_path(link); !opened)
      return fail("The desktop could not open the link ({})", opened.error().message);
    return Json();
  });
  registry.bind("companion_youtube_first_video", [](CommandContext& ctx) -> Result<Json> {
    auto query = ZEM_TRY(ctx.arg<std::string>("query"));
    const auto& s = ctx.app().settings();
    SearchLimits limits;
    // Only the time limit is set from the settings; the other fields of SearchLimits keep their
    // defaults.
    limits.timeout = std::chrono::milliseconds(s.integer("youtube_search_timeout_ms", 8000));
    return Json(ZEM_TRY(youtube_first_video(s.text("youtube_search_base", "https://www.youtube.com"), query, limits)));
  });
}

void bind_notifications(CommandRegistry& registry) {
  registry.bind("companion_notifications_get", [](CommandContext& ctx) -> Result<Json> {
    // A missing service is passed on as a null pointer instead of being refused here as in the
    // media commands. The shared pointer keeps an existing one alive during the call.
    auto watch = ctx.app().services().get<platform::NotificationWatch>();
    return notifications_get(ctx.app().folders().local, watch.get());
  });
  registry.bind("companion_notifications_request", [](CommandContext& ctx) -> Result<Json> {
    auto watch = ctx.app().services().get<platform::NotificationWatch>();
    auto prompt = ctx.app().services().get<platform::ConsentPrompt>();
    // Two minutes by default, far longer than the other limits here.
    const auto limit = std::chrono::milliseconds(ctx.app().settings().integer("notification_consent_timeout_ms", 120000));
    ZEM_CHECK(notifications_request(ctx.app().folders().local, prompt.get(), watch.get(), limit));
    return Json();
  });
}

}  // namespace

// The handlers bound in the functions above capture nothing and fetch services, settings and
// folders from the context when called, so binding them needs none of those to be ready. A new
// group of commands has to be added to this list to be reachable.
void register_commands(ipc::CommandRegistry& registry) {
  bind_full_control(registry);
  bind_autostart(registry);
  bind_controls(registry);
  bind_pc_memory(registry);
  bind_media(registry);
  bind_notifications(registry);
  bind_desktop_commands(registry);
  bind_action_commands(registry);
}

}  // namespace zem::automation
