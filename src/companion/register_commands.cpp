// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "companion/register_commands.hpp"

#include <unistd.h>

#include <cstdint>
#include <exception>

#include "companion/input_regions.hpp"
#include "companion/overlay_display.hpp"
#include "companion/popup_window.hpp"
#include "companion/screen_guide.hpp"
#include "companion/screen_vision.hpp"
#include "companion/speech_transcription.hpp"
#include "companion/taskbar_lists.hpp"
#include "companion/timer_windows.hpp"
#include "companion/voice_engine.hpp"
#include "core/process_flags.hpp"
#include "platform/screen_capture.hpp"

namespace zem::companion {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

Result<std::shared_ptr<platform::ScreenCapturer>> screen_capturer(AppHandle& app) {
  // A program without this service gets an error here, so the handlers can dereference the result
  // unchecked.
  if (auto capturer = app.services().get<platform::ScreenCapturer>()) return capturer;
  return fail("Could not list the displays: this program has no screen capture");
}

// Runs a capture on the blocking pool; a job that throws answers `prefix`
// with the runtime's description.
template <typename F>
Result<Json> on_blocking_pool(AppHandle& app, const char* prefix, F fn) {
  // The handler waits in get() until the job is done: the pool moves the work to another thread
  // but does not make the command answer sooner. What the job returns, an error included, passes
  // through unchanged; only exceptions get the prefix.
  auto job = app.runtime().spawn_blocking(std::move(fn));
  try {
    return job.get();
  } catch (const std::exception& e) {
    return fail("{}{}", prefix, e.what());
  } catch (...) {
    // A thrown value that is not a std::exception has no what(), so a fixed text takes its place.
    return fail("{}{}", prefix, "the capture job failed");
  }
}

// Commands that go through this fail without a host; the is_open queries look the service up
// themselves and answer false instead.
Result<std::shared_ptr<platform::WindowHost>> window_host(AppHandle& app) {
  if (auto host = app.services().get<platform::WindowHost>()) return host;
  return fail("this program has no desktop windows");
}

void register_popup_commands(ipc::CommandRegistry& registry) {
  registry.bind("elvy_popup_open", [](CommandContext& ctx) -> Result<Json> {
    ZEM_CHECK(create_companion_popup(*ZEM_TRY(window_host(ctx.app()))));
    return Json();
  });
  registry.bind("elvy_popup_close", [](CommandContext& ctx) -> Result<Json> {
    ZEM_CHECK(close_companion_popup(*ZEM_TRY(window_host(ctx.app()))));
    return Json();
  });
  registry.bind("elvy_popup_toggle", [](CommandContext& ctx) -> Result<Json> {
    auto host = ZEM_TRY(window_host(ctx.app()));
    // toggle_companion_popup calls the broadcast before it returns and does not keep it, so
    // holding app by reference is enough.
    AppHandle& app = ctx.app();
    return Json(ZEM_TRY(toggle_companion_popup(
        *host, [&app](const char* event, const Json& payload) { app.emit(event, payload); })));
  });
  registry.bind("elvy_popup_is_open", [](CommandContext& ctx) -> Result<Json> {
    auto host = ctx.app().services().get<platform::WindowHost>();
    return Json(host && companion_popup_is_open(*host));
  });
  // y has to be readable as a number, but its value is dropped: popup_placement puts the popup at
  // the top of the work area.
  registry.bind("elvy_popup_set_size_and_position", [](CommandContext& ctx) -> Result<Json> {
    auto width = ZEM_TRY(ctx.arg<double>("width"));
    auto height = ZEM_TRY(ctx.arg<double>("height"));
    (void)ZEM_TRY(ctx.arg<double>("y"));
    ZEM_CHECK(place_companion_popup(*ZEM_TRY(window_host(ctx.app())), width, height));
    return Json();
  });
  // X11 has no display affinity: nothing keeps a window out of another
  // program's capture of the screen, so the request is never accepted.
  registry.bind("elvy_popup_set_stealth_mode", [](CommandContext& ctx) -> Result<Json> {
    (void)ZEM_TRY(ctx.arg<bool>("stealth"));
    return Json(false);
  });
}

// The eyes and timer windows each have their own opener but share close_companion_window, which
// learns from the label which one is meant. The alarm asks for no window host, so a missing one
// does not fail that command.
void register_timer_commands(ipc::CommandRegistry& registry) {
  registry.bind("elvy_pin_window_open", [](CommandContext& ctx) -> Result<Json> {
    ZEM_CHECK(open_eyes_window(*ZEM_TRY(window_host(ctx.app()))));
    return Json();
  });
  registry.bind("elvy_pin_window_is_open", [](CommandContext& ctx) -> Result<Json> {
    auto host = ctx.app().services().get<platform::WindowHost>();
    return Json(host && eyes_window_is_open(*host));
  });
  registry.bind("elvy_pin_window_close", [](CommandContext& ctx) -> Result<Json> {
    ZEM_CHECK(close_companion_window(*ZEM_TRY(window_host(ctx.app())), kEyesLabel));
    return Json();
  });
  registry.bind("elvy_timer_open", [](CommandContext& ctx) -> Result<Json> {
    ZEM_CHECK(open_timer_window(*ZEM_TRY(window_host(ctx.app()))));
    return Json();
  });
  registry.bind("elvy_timer_close", [](CommandContext& ctx) -> Result<Json> {
    ZEM_CHECK(close_companion_window(*ZEM_TRY(window_host(ctx.app())), kTimerLabel));
    return Json();
  });
  registry.bind("elvy_timer_alarm", [](CommandContext&) -> Result<Json> {
    start_timer_alarm(desktop_warning_sound);
    return Json();
  });
}

// The label comes from the calling window's context, not from an argument the page fills in.
Result<std::string> caller_label(CommandContext& ctx) { return ZEM_TRY(ctx.window()).window_label; }

Result<std::shared_ptr<platform::DesktopWindows>> desktop_windows(AppHandle& app) {
  if (auto windows = app.services().get<platform::DesktopWindows>()) return windows;
  return fail("this program cannot see other programs' windows");
}

// Each command here is answered only when the popup window calls it. The two that take arguments
// read them before that test, so a bad argument is reported ahead of a wrong caller.
void register_taskbar_commands(ipc::CommandRegistry& registry) {
  registry.bind("elvy_taskbar_windows", [](CommandContext& ctx) -> Result<Json> {
    if (ZEM_TRY(caller_label(ctx)) != kPopupLabel) return fail("Taskbar command requires the floating taskbar");
    auto windows = ZEM_TRY(desktop_windows(ctx.app()));
    return open_windows_json(ZEM_TRY(list_open_windows(*windows, ::getpid())));
  });
  registry.bind("elvy_taskbar_focus", [](CommandContext& ctx) -> Result<Json> {
    auto id = ZEM_TRY(ctx.arg<std::uint64_t>("id"));
    auto pid = ZEM_TRY(ctx.arg<std::uint32_t>("pid"));
    if (ZEM_TRY(caller_label(ctx)) != kPopupLabel) return fail("Taskbar command requires the floating taskbar");
    auto windows = ZEM_TRY(desktop_windows(ctx.app()));
    ZEM_CHECK(focus_open_window(*windows, id, pid, ::getpid()));
    return Json();
  });
  registry.bind("elvy_taskbar_apps", [](CommandContext& ctx) -> Result<Json> {
    if (ZEM_TRY(caller_label(ctx)) != kPopupLabel) return fail("Open the bottom dock first");
    return on_blocking_pool(ctx.app(), "App list task error: ",
                            []() -> Result<Json> { return installed_apps_json(installed_apps()); });
  });
  registry.bind("elvy_taskbar_launch_installed", [](CommandContext& ctx) -> Result<Json> {
    auto id = ZEM_TRY(ctx.arg<std::string>("id"));
    if (ZEM_TRY(caller_label(ctx)) != kPopupLabel) return fail("Open the bottom dock first");
    auto launcher = ctx.app().services().get<platform::AppLauncher>();
    if (!launcher) return fail("this program cannot start other applications");
    // launcher and id are copied into the job, so neither depends on this handler's locals. The
    // application list is asked for again here, since the page sends only an id.
    return on_blocking_pool(ctx.app(), "App launch task error: ", [launcher, id]() -> Result<Json> {
      ZEM_CHECK(launch_installed_app(*launcher, installed_apps(), id));
      return Json();
    });
  });
}

}  // namespace

// The handlers look up services and state through ctx on each call, so none of these has to exist
// yet when the commands are bound.
void register_commands(ipc::CommandRegistry& registry) {
  register_taskbar_commands(registry);
  register_popup_commands(registry);
  registry.bind("elvy_overlay_open", [](CommandContext& ctx) -> Result<Json> {
    auto capturer = ctx.app().services().get<platform::ScreenCapturer>();
    // A missing capturer is passed on as null and does not fail the command here, while a missing
    // window host does. The local shared_ptr keeps the capturer alive during the call.
    ZEM_CHECK(open_screen_guide(*ZEM_TRY(window_host(ctx.app())), capturer.get()));
    return Json();
  });
  // The still picture the guide shows (null: it is drawn see-through).
  registry.bind("elvy_overlay_frozen_frame", [](CommandContext&) -> Result<Json> {
    auto frame = frozen_screen_frame();
    return frame ? std::move(*frame) : Json();
  });
  registry.bind("elvy_overlay_close", [](CommandContext& ctx) -> Result<Json> {
    // Without a host there is no guide to hide, so closing still succeeds.
    if (auto host = ctx.app().services().get<platform::WindowHost>()) hide_screen_guide(*host);
    return Json();
  });
  registry.bind("elvy_overlay_toggle", [](CommandContext& ctx) -> Result<Json> {
    auto capturer = ctx.app().services().get<platform::ScreenCapturer>();
    return Json(ZEM_TRY(toggle_screen_guide(*ZEM_TRY(window_host(ctx.app())), capturer.get())));
  });
  registry.bind("elvy_overlay_is_open", [](CommandContext& ctx) -> Result<Json> {
    auto host = ctx.app().services().get<platform::WindowHost>();
    return Json(host && screen_guide_is_visible(*host));
  });
  registry.bind("elvy_overlay_set_ignore_cursor", [](CommandContext& ctx) -> Result<Json> {
    auto ignore = ZEM_TRY(ctx.arg<bool>("ignore"));
    ZEM_CHECK(set_screen_guide_click_through(*ZEM_TRY(window_host(ctx.app())), ignore));
    return Json();
  });
  registry.bind("elvy_overlay_set_input_regions", [](CommandContext& ctx) -> Result<Json> {
    // The value stays raw JSON because set_input_regions gives null and an array different
    // meanings. The slot is picked by the calling window's label, so a window sets only its own
    // list, and a caller that is not a served window gets an error.
    auto regions = ZEM_TRY(ctx.arg<Json>("regions"));
    auto caller = ZEM_TRY(ctx.window());
    ZEM_CHECK(set_input_regions(*ZEM_TRY(window_host(ctx.app())), caller.window_label, regions));
    return Json();
  });
  registry.bind("elvy_overlay_set_visual_bounds", [](CommandContext& ctx) -> Result<Json> {
    auto visual = ZEM_TRY(ctx.arg<bool>("visual"));
    // A missing holdSession counts as false. anchor is read after it and then dropped, though an
    // unreadable one still fails the call.
    auto hold_session = ZEM_TRY(ctx.opt_arg<bool>("holdSession"));
    (void)ZEM_TRY(ctx.opt_arg<Json>("anchor"));
    auto host = ctx.app().services().get<platform::WindowHost>();
    if (!host) {
      // With no window to change, just the marking flag is kept up to date. It becomes true only
      // when holdSession is true, visual is false and hold_it_active is already set; visual true
      // clears it whatever the others say. apply_stale_regions reads the same flag and leaves the
      // guide's input shape alone while it is set.
      marking_input_active.store(hold_session.value_or(false) && !visual && hold_it_active.load());
      return Json();
    }
    ZEM_CHECK(set_screen_guide_visual_bounds(*host, visual, hold_session.value_or(false)));
    return Json();
  });
  registry.bind("elvy_overlay_get_display_info", [](CommandContext& ctx) -> Result<Json> {
    auto capturer = ctx.app().services().get<platform::ScreenCapturer>();
    if (!capturer) return fail("Could not read monitors: this program has no screen capture");
    // Only the capturer is required; without a host the answer carries a scaleFactor of 1.
    auto host = ctx.app().services().get<platform::WindowHost>();
    return overlay_display_info(*capturer, host.get());
  });
  register_timer_commands(registry);
  registry.bind("elvy_list_displays", [](CommandContext& ctx) -> Result<Json> {
    auto capturer = ZEM_TRY(screen_capturer(ctx.app()));
    return Json(ZEM_TRY(list_display_labels(*capturer)));
  });

  registry.bind("elvy_capture_screen", [](CommandContext& ctx) -> Result<Json> {
    // When marked is true and a still picture exists, it is returned at once: which has no effect
    // then and no capturer is needed. Otherwise the call goes on to a live capture.
    auto which = ZEM_TRY(ctx.opt_arg<std::uint64_t>("which"));
    // The picture the user marked on: the guide's still picture when the
    // latest marking was made on one, else the screen as it is now.
    if (ZEM_TRY(ctx.opt_arg<bool>("marked")).value_or(false))
      if (auto frame = frozen_screen_frame()) return std::move(*frame);
    auto capturer = ZEM_TRY(screen_capturer(ctx.app()));
    // The job holds its own shared_ptr, so the capturer stays alive while the pool thread uses it.
    return on_blocking_pool(ctx.app(), "Capture task error: ",
                            [capturer, which] { return capture_screen(*capturer, which); });
  });

  registry.bind("elvy_capture_screen_if_changed", [](CommandContext& ctx) -> Result<Json> {
    auto which = ZEM_TRY(ctx.opt_arg<std::uint64_t>("which"));
    auto threshold = ZEM_TRY(ctx.opt_arg<double>("threshold"));
    auto capturer = ZEM_TRY(screen_capturer(ctx.app()));
    // The fingerprint comes from the same accessor that elvy_reset_screen_motion clears, so the
    // two commands have to keep using it together. An omitted threshold is passed on as an empty
    // optional, leaving the choice to capture_screen_if_changed.
    return on_blocking_pool(ctx.app(), "Capture check task error: ", [capturer, which, threshold] {
      return capture_screen_if_changed(*capturer, last_capture_fingerprint(), which, threshold);
    });
  });

  registry.bind("elvy_reset_screen_motion", [](CommandContext&) -> Result<Json> {
    last_capture_fingerprint().clear();
    return Json();
  });

  // Status, start and uninstall each build their configuration anew from the settings and the
  // local folder, so a command works with the values found at that call. Stopping needs the shared
  // state alone.
  registry.bind("voice_engine_status", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<VoiceEngineState>("state"));
    return voice_engine_status(*state, voice_engine_config(ctx.app().settings(), ctx.app().folders().local));
  });

  registry.bind("voice_engine_start", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<VoiceEngineState>("state"));
    return voice_engine_start(*state, voice_engine_config(ctx.app().settings(), ctx.app().folders().local));
  });

  registry.bind("voice_engine_stop", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<VoiceEngineState>("state"));
    return voice_engine_stop(*state);
  });

  registry.bind("voice_engine_uninstall", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<VoiceEngineState>("state"));
    return voice_engine_uninstall(*state, voice_engine_config(ctx.app().settings(), ctx.app().folders().local));
  });

  // Only the session token may be left out; the other three arguments are required. The services
  // are built from the settings on each request, and the work runs in the handler itself, not
  // through on_blocking_pool.
  registry.bind("elvy_transcribe_audio", [](CommandContext& ctx) -> Result<Json> {
    TranscriptionRequest request;
    request.audio_base64 = ZEM_TRY(ctx.arg<std::string>("audioBase64"));
    request.mime_type = ZEM_TRY(ctx.arg<std::string>("mimeType"));
    request.language = ZEM_TRY(ctx.arg<std::string>("language"));
    request.session_token = ZEM_TRY(ctx.opt_arg<std::string>("sessionToken"));
    return Json(ZEM_TRY(transcribe_audio(request, speech_services(ctx.app().settings()), speech_rotation_counter())));
  });

  // Answers with an error in every case; addWatermark is still read first, so an unreadable value
  // gives its own message instead of this one.
  registry.bind("screenshot_preview", [](CommandContext& ctx) -> Result<Json> {
    (void)ZEM_TRY(ctx.opt_arg<bool>("addWatermark"));
    return fail(
        "Preview screenshot capture is not available from the backend yet. Use the preview share action or "
        "browser capture.");
  });
}

}  // namespace zem::companion
