/*
 * Registers the desktop commands and connects each one to the platform services it needs. A
 * handler reads its arguments, gathers services from the app and passes the work to a helper,
 * which mostly returns null on success or an error. Keyboard and mouse work goes through one input
 * executor shared by the whole process. Window and insertion commands first build a bundle that
 * holds the services alive beside the raw pointers the helpers use.
 */
#include "automation/desktop_commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "automation/input_executor.hpp"
#include "automation/synthetic_input_commands.hpp"
#include "automation/text_insertion.hpp"
#include "automation/window_commands.hpp"
#include "core/child_process.hpp"
#include "platform/accessible_fields.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/media_sessions.hpp"
#include "platform/synthetic_input.hpp"
#include "platform/system_controls.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::automation {

using ipc::CommandContext;
using ipc::CommandRegistry;

// Created on first use under the lock, so two threads cannot make two executors. A missing backend
// is not remembered, and the next call looks again. Once made, the executor stays for the life of
// the process, so callers may keep the raw pointer; later calls return the same one whichever app
// handle they pass.
InputExecutor* input_executor(ipc::AppHandle& app) {
  static std::mutex mu;
  static std::unique_ptr<InputExecutor> executor;
  std::lock_guard lock(mu);
  if (!executor) {
    auto input = app.services().get<platform::SyntheticInput>();
    if (!input) return nullptr;
    executor = std::make_unique<InputExecutor>(std::move(input));
  }
  return executor.get();
}

namespace {

Result<InputExecutor*> executor_of(CommandContext& ctx) {
  if (auto* e = input_executor(ctx.app())) return e;
  return fail("Synthetic input is not available on this desktop");
}

// Runs `job` on the input executor; null when it did its work.
Result<Json> run_input(CommandContext& ctx, const std::function<Status(InputSteps&)>& job) {
  // The jobs given here capture their caller's locals by reference, so run() must be done with the
  // job before it returns.
  auto* ex = ZEM_TRY(executor_of(ctx));
  ZEM_CHECK(ex->run(job));
  return Json();
}

// Types `text` as characters unless the window in front has a password
// field focused.
Result<Json> type_unless_secret(CommandContext& ctx, const std::string& text) {
  // The password check comes before the job is handed over, so a refusal means no character is
  // typed. Either service may be missing; the check is then given a null pointer and has to decide
  // what that means.
  auto windows = ctx.app().services().get<platform::DesktopWindows>();
  auto fields = ctx.app().services().get<platform::AccessibleFields>();
  ZEM_CHECK(refuse_password_focus(windows.get(), fields.get()));
  return run_input(ctx, [&](InputSteps& s) { return type_text(s, text); });
}

// Asks the session manager through loginctl and allows it ten seconds. When the command fails, its
// own error output becomes the reason, without trailing line breaks; if it printed none, the exit
// code is used.
Status lock_session() {
  auto loginctl = toolenv::find_executable("loginctl");
  if (!loginctl) return fail("loginctl is not installed, so the session cannot be locked");
  SpawnOptions options;
  options.argv = {*loginctl, "lock-session"};
  options.env = environment_with({});
  auto run = ZEM_TRY(run_captured(std::move(options), std::chrono::milliseconds(10000), 64 * 1024));
  if (!run.status.success()) {
    std::string why = run.err.empty() ? fmt::format("exit code {}", run.status.code) : run.err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return fail("The session could not be locked: {}", why);
  }
  return {};
}

void bind_synthetic_input(CommandRegistry& registry) {
  registry.bind("os_press_hotkey", [](CommandContext& ctx) -> Result<Json> {
    auto keys = ZEM_TRY(ctx.arg<std::string>("keys"));
    return run_input(ctx, [&](InputSteps& s) { return press_hotkey(s, keys); });
  });
  registry.bind("os_key_sequence", [](CommandContext& ctx) -> Result<Json> {
    auto text = ZEM_TRY(ctx.arg<std::string>("text"));
    return type_unless_secret(ctx, text);
  });
  registry.bind("os_mouse_move", [](CommandContext& ctx) -> Result<Json> {
    auto x = ZEM_TRY(ctx.arg<std::int32_t>("x"));
    auto y = ZEM_TRY(ctx.arg<std::int32_t>("y"));
    return run_input(ctx, [&](InputSteps& s) { return mouse_move(s, x, y); });
  });
  registry.bind("os_mouse_click", [](CommandContext& ctx) -> Result<Json> {
    auto x = ZEM_TRY(ctx.arg<std::int32_t>("x"));
    auto y = ZEM_TRY(ctx.arg<std::int32_t>("y"));
    // An absent button is passed on as absent, leaving the choice to mouse_click, whereas an
    // absent doubleClick means a single click.
    auto button = ZEM_TRY(ctx.opt_arg<std::string>("button"));
    auto double_click = ZEM_TRY(ctx.opt_arg<bool>("doubleClick"));
    return run_input(ctx, [&](InputSteps& s) { return mouse_click(s, x, y, button, double_click.value_or(false)); });
  });
  registry.bind("os_mouse_drag", [](CommandContext& ctx) -> Result<Json> {
    auto sx = ZEM_TRY(ctx.arg<std::int32_t>("startX"));
    auto sy = ZEM_TRY(ctx.arg<std::int32_t>("startY"));
    auto ex_ = ZEM_TRY(ctx.arg<std::int32_t>("endX"));
    auto ey = ZEM_TRY(ctx.arg<std::int32_t>("endY"));
    auto steps = ZEM_TRY(ctx.opt_arg<std::uint32_t>("steps"));
    return run_input(ctx, [&](InputSteps& s) { return mouse_drag(s, sx, sy, ex_, ey, steps); });
  });
  registry.bind("os_scroll_wheel", [](CommandContext& ctx) -> Result<Json> {
    auto delta = ZEM_TRY(ctx.arg<std::int32_t>("deltaY"));
    return run_input(ctx, [&](InputSteps& s) { return scroll_wheel(s, delta); });
  });
  registry.bind("os_system_control", [](CommandContext& ctx) -> Result<Json> {
    auto action = ZEM_TRY(ctx.arg<std::string>("action"));
    auto audio = ctx.app().services().get<platform::AudioOutput>();
    auto media = ctx.app().services().get<platform::MediaSessions>();
    // `audio` and `media` must stay in scope until system_control returns, as the env holds only
    // raw pointers to them. The executor may be null here.
    SystemControlEnv env{input_executor(ctx.app()), audio.get(), media.get(), lock_session};
    // Only these two actions are turned down here for want of synthetic input; the others go on to
    // system_control, so locking the session can work without it.
    if (!env.executor && (action == "screenshot" || action == "show_desktop"))
      return fail("Synthetic input is not available on this desktop");
    ZEM_CHECK(system_control(env, action));
    return Json();
  });
}

// `env.windows` is a raw pointer to the object that `windows` owns. Keep the struct whole while
// the env is in use; moving it is fine, since the pointer refers to the service and not to this
// struct.
struct WindowServices {
  std::shared_ptr<platform::DesktopWindows> windows;
  WindowEnv env;
};

Result<WindowServices> window_services(CommandContext& ctx) {
  WindowServices s;
  s.windows = ctx.app().services().get<platform::DesktopWindows>();
  if (!s.windows) return fail("Window commands are not available on this desktop");
  s.env.windows = s.windows.get();
  s.env.self_pid = ::getpid();
  // A missing executor is no error at this point, so window commands still work without synthetic
  // input. The callback below reports it only if show_desktop is called.
  InputExecutor* executor = input_executor(ctx.app());
  s.env.show_desktop = [executor]() -> Status {
    if (!executor) return fail("Synthetic input is not available on this desktop");
    return executor->run([](InputSteps& steps) { return steps.input().show_desktop(); });
  };
  s.env.end_processes_named = [](const std::string& name) -> Result<std::size_t> {
    return end_user_processes_named("/proc", name);
  };
  return s;
}

void bind_windows(CommandRegistry& registry) {
  registry.bind("os_active_window_info", [](CommandContext& ctx) -> Result<Json> {
    auto s = ZEM_TRY(window_services(ctx));
    return active_window_info(s.env);
  });
  registry.bind("os_focus_window", [](CommandContext& ctx) -> Result<Json> {
    // The target is required here, while the close, minimize and maximize commands accept none and
    // pass its absence on to their helpers.
    auto target = ZEM_TRY(ctx.arg<std::string>("target"));
    auto s = ZEM_TRY(window_services(ctx));
    ZEM_CHECK(focus_window(s.env, target));
    return Json();
  });
  registry.bind("os_close_window", [](CommandContext& ctx) -> Result<Json> {
    auto target = ZEM_TRY(ctx.opt_arg<std::string>("target"));
    auto s = ZEM_TRY(window_services(ctx));
    ZEM_CHECK(close_window(s.env, target));
    return Json();
  });
  registry.bind("os_minimize_window", [](CommandContext& ctx) -> Result<Json> {
    auto target = ZEM_TRY(ctx.opt_arg<std::string>("target"));
    auto s = ZEM_TRY(window_services(ctx));
    ZEM_CHECK(minimize_window(s.env, target));
    return Json();
  });
  registry.bind("os_maximize_window", [](CommandContext& ctx) -> Result<Json> {
    auto target = ZEM_TRY(ctx.opt_arg<std::string>("target"));
    auto s = ZEM_TRY(window_services(ctx));
    ZEM_CHECK(maximize_window(s.env, target));
    return Json();
  });
}

// Owns what the insertion env points to: the window service through `windows` and the accessible
// fields through `fields`. The executor is not owned, as it belongs to the process.
struct InsertionServices {
  WindowServices windows;
  std::shared_ptr<platform::AccessibleFields> fields;
  InsertionEnv env;
};

Result<InsertionServices> insertion_services(CommandContext& ctx) {
  InsertionServices s;
  // Window support is checked before synthetic input, so where both are missing the window error
  // is the one reported. Both are required, but a null `fields` is let through to the insertion
  // code.
  s.windows = ZEM_TRY(window_services(ctx));
  s.fields = ctx.app().services().get<platform::AccessibleFields>();
  s.env.executor = ZEM_TRY(executor_of(ctx));
  s.env.windows = s.windows.env;
  s.env.fields = s.fields.get();
  s.env.stage_clipboard = stage_with_xclip;
  s.env.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  return s;
}

void bind_text_insertion(CommandRegistry& registry) {
  registry.bind("os_insert_text_unicode", [](CommandContext& ctx) -> Result<Json> {
    // An absent usePaste means paste. That path needs the window services and the executor, while
    // the typing path below skips the insertion bundle and leaves expectedWindow and markCenter
    // unused.
    InsertionRequest r;
    r.text = ZEM_TRY(ctx.arg<std::string>("text"));
    r.use_paste = ZEM_TRY(ctx.opt_arg<bool>("usePaste")).value_or(true);
    r.expected_window = ZEM_TRY(ctx.opt_arg<std::string>("expectedWindow"));
    if (auto mark = ZEM_TRY(ctx.opt_arg<std::vector<std::int32_t>>("markCenter"))) {
      // Checked before the path is chosen, so a malformed mark such as [10] is an error even when
      // usePaste is false.
      if (mark->size() != 2)
        return fail("invalid args `markCenter` for command `os_insert_text_unicode`: expected [x, y], got {} numbers",
                    mark->size());
      r.mark_center = std::make_pair((*mark)[0], (*mark)[1]);
    }
    // The typing path needs no window and checks no field, but never types
    // into a password field.
    if (!r.use_paste) return type_unless_secret(ctx, r.text);
    auto s = ZEM_TRY(insertion_services(ctx));
    ZEM_CHECK(insert_text(s.env, r));
    return Json();
  });
  registry.bind("os_auto_type_text", [](CommandContext& ctx) -> Result<Json> {
    auto text = ZEM_TRY(ctx.arg<std::string>("text"));
    const bool enter = ZEM_TRY(ctx.opt_arg<bool>("pressEnter")).value_or(false);
    // The delay defaults to 20 ms. It is capped while still unsigned, so a request of 90000
    // becomes 60000 and a huge value cannot turn negative in the signed millisecond count.
    const std::uint64_t delay = ZEM_TRY(ctx.opt_arg<std::uint64_t>("delayMs")).value_or(20);
    auto s = ZEM_TRY(insertion_services(ctx));
    // A delay of more than a minute is no typing delay; it would only hold
    // the command queue.
    return auto_type_text(s.env, text, enter, std::chrono::milliseconds(std::min<std::uint64_t>(delay, 60000)));
  });
}

}  // namespace

// Only registers handlers: services are looked up when a command runs, so binding succeeds on a
// desktop that lacks some of them, and the command itself then reports the error.
void bind_desktop_commands(CommandRegistry& registry) {
  bind_synthetic_input(registry);
  bind_windows(registry);
  bind_text_insertion(registry);
}

}  // namespace zem::automation
