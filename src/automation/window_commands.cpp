/*
 * Finds a window by title or by stacking order and passes its id to the window backend to focus,
 * close, minimise or maximise it. The commands differ in what they do when a given title matches
 * nothing. Focusing fails, and closing tries the text as a program name, so neither touches an
 * unrelated window. Minimising and maximising fall back to the target window instead. No state is
 * kept between calls; each one asks the window list afresh.
 */
#include "automation/window_commands.hpp"

#include <array>

#include <signal.h>

#include "automation/pc_memory.hpp"
#include "core/utf8.hpp"

namespace zem::automation {

using platform::DesktopWindow;

namespace {

// Needles must be lower case, because callers pass text already lowered.
bool contains_any(const std::string& hay, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (hay.find(n) != std::string::npos) return true;
  return false;
}

// Windows no command should land on: panels, docks and the desktop itself
// (they stay off the taskbar) and the window manager's own.
bool is_passed_over(const DesktopWindow& w) {
  if (w.skip_taskbar) return true;
  // These titles compare with case as written; the rfind from position 0 tests for a prefix, so
  // "PopupHost" further along a title does not count.
  if (w.title == "Settings" || w.title == "Program Manager" || w.title.rfind("PopupHost", 0) == 0) return true;
  return contains_any(to_lower_unicode(w.title), {"nvidia share", "windows input experience"});
}

// Counts windows looked at, skipped ones included, not just suitable ones.
constexpr std::size_t kTargetWalkLimit = 30;

// The fallback can return one of our own windows, when it is active and no other program has a
// suitable one.
Result<std::optional<DesktopWindow>> target_or_active(const WindowEnv& env) {
  auto target = ZEM_TRY(find_target_window(env));
  if (target) return target;
  return env.windows->active();
}

}  // namespace

std::string window_id_text(std::uint64_t id) { return fmt::format("0x{:x}", id); }

// The first match in stacking order wins, so " Fire " finds the topmost "Mozilla Firefox".
// Minimised windows and our own can match too.
Result<std::optional<DesktopWindow>> find_window_by_title(const WindowEnv& env, std::string_view target) {
  const std::string needle = to_lower_unicode(trim_unicode(target));
  // An empty needle would be found in every title and pick an arbitrary window.
  if (needle.empty()) return std::optional<DesktopWindow>();
  auto windows = ZEM_TRY(env.windows->list_stacked());
  for (const auto& w : windows) {
    if (w.title.empty() || w.skip_taskbar) continue;
    if (to_lower_unicode(w.title).find(needle) != std::string::npos) return std::optional<DesktopWindow>(w);
  }
  return std::optional<DesktopWindow>();
}

Result<std::optional<DesktopWindow>> find_target_window(const WindowEnv& env) {
  auto active = ZEM_TRY(env.windows->active());
  if (!active) return std::optional<DesktopWindow>();
  // A pid of 0 means the owner is unknown, so such a window is treated like our own and the walk
  // below looks for another.
  if (active->pid != 0 && active->pid != env.self_pid) return active;
  auto windows = ZEM_TRY(env.windows->list_stacked());
  // Below the active window in the stacking order.
  std::size_t start = 0;
  while (start < windows.size() && windows[start].id != active->id) ++start;
  // With the active window at index 2 the walk starts at 3. If the list lacks it, the walk starts
  // at the top.
  start = start < windows.size() ? start + 1 : 0;
  std::size_t examined = 0;
  for (std::size_t i = start; i < windows.size() && examined < kTargetWalkLimit; ++i, ++examined) {
    const auto& w = windows[i];
    if (w.pid == 0 || w.pid == env.self_pid || w.title.empty() || w.minimized || is_passed_over(w)) continue;
    return std::optional<DesktopWindow>(w);
  }
  return std::optional<DesktopWindow>();
}

// The flags are independent and several can be set: "Gmail - Google Chrome" is both email and
// browser.
WindowKinds window_kinds(const DesktopWindow& w) {
  const std::string title = to_lower_unicode(w.title);
  WindowKinds k;
  k.terminal = contains_any(title, {"terminal", "powershell", "cmd.exe", "bash", "command prompt", "conhost",
                                    "alacritty", "kitty"});
  // The class can only add the terminal flag, never clear one the title has set.
  for (const std::string& cls : {to_lower_unicode(w.wm_class), to_lower_unicode(w.wm_instance)})
    k.terminal |= contains_any(cls, {"terminal", "konsole", "xterm", "rxvt", "terminator", "tilix", "alacritty",
                                     "kitty", "foot", "wezterm", "terminology", "guake", "tilda", "sakura"});
  k.email = contains_any(title, {"gmail", "outlook", "mail", "thunderbird", "inbox"});
  k.editor = contains_any(title, {"visual studio code", "code", "sublime", "cursor", "notepad", "vim", "intellij",
                                  "pycharm"});
  k.browser = contains_any(title, {"chrome", "edge", "firefox", "brave", "opera", "arc"});
  return k;
}

Result<Json> active_window_info(const WindowEnv& env) {
  auto w = ZEM_TRY(target_or_active(env));
  Json out = Json::object();
  // This answer has no windowId, position or size, so readers must look at "active" first.
  if (!w) {
    out["active"] = false;
    out["title"] = "";
    out["is_terminal"] = false;
    out["is_email"] = false;
    out["is_editor"] = false;
    out["is_browser"] = false;
    return out;
  }
  const auto k = window_kinds(*w);
  out["active"] = true;
  out["title"] = utf8_lossy(w->title);
  out["windowId"] = window_id_text(w->id);
  out["is_terminal"] = k.terminal;
  out["is_email"] = k.email;
  out["is_editor"] = k.editor;
  out["is_browser"] = k.browser;
  out["x"] = w->x;
  out["y"] = w->y;
  out["width"] = static_cast<std::int32_t>(w->width);
  out["height"] = static_cast<std::int32_t>(w->height);
  return out;
}

Status focus_window(const WindowEnv& env, const std::string& target) {
  auto w = ZEM_TRY(find_window_by_title(env, target));
  if (!w) return fail("Window matching '{}' not found", target);
  return env.windows->activate(w->id);
}

std::string process_name_of_target(std::string_view target) {
  std::string name(trim_unicode(target));
  constexpr std::string_view kExe = ".exe";
  // The strict comparison keeps a bare ".exe" whole instead of making it empty. " firefox.exe "
  // becomes "firefox", while "a.exe.exe" loses one suffix and becomes "a.exe".
  if (name.size() > kExe.size() && name.compare(name.size() - kExe.size(), kExe.size(), kExe) == 0)
    name.resize(name.size() - kExe.size());
  // An empty result tells close_window to skip the search for a program.
  if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
  return name;
}

// Titles are tried before program names, so "firefox" closes one matching window if there is one,
// and processes are asked to end only when there is none.
Status close_window(const WindowEnv& env, const std::optional<std::string>& target) {
  if (!target) {
    auto w = ZEM_TRY(target_or_active(env));
    if (!w) return fail("No target window found to close");
    return env.windows->close(w->id);
  }
  auto w = ZEM_TRY(find_window_by_title(env, *target));
  if (w) return env.windows->close(w->id);
  // No window has that title: perhaps it names a program. Only that exact
  // program of this user is asked to end, never anything else in front.
  const std::string name = process_name_of_target(*target);
  if (!name.empty() && env.end_processes_named) {
    // A count of zero falls through to the "not found" error.
    const std::size_t ended = ZEM_TRY(env.end_processes_named(name));
    if (ended > 0) return {};
  }
  return fail("Window matching '{}' not found", *target);
}

Status minimize_window(const WindowEnv& env, const std::optional<std::string>& target) {
  // These words match exactly and come before the title search, so "desktop" never looks for a
  // window, while "Desktop" does.
  if (target && (*target == "minimizeAll" || *target == "desktop" || *target == "all")) {
    if (!env.show_desktop) return fail("The desktop cannot be shown here");
    return env.show_desktop();
  }
  if (target) {
    auto w = ZEM_TRY(find_window_by_title(env, *target));
    if (w) return env.windows->minimize(w->id);
  }
  // Reached without a target and also when the title matched nothing.
  auto w = ZEM_TRY(target_or_active(env));
  if (!w) return fail("No window found to minimize");
  return env.windows->minimize(w->id);
}

Status maximize_window(const WindowEnv& env, const std::optional<std::string>& target) {
  std::optional<DesktopWindow> w;
  if (!target) {
    w = ZEM_TRY(target_or_active(env));
  } else {
    w = ZEM_TRY(find_window_by_title(env, *target));
    // Unlike minimising, an unmatched title does not fall back to the active window here, so our
    // own window is not maximised by mistake.
    if (!w) w = ZEM_TRY(find_target_window(env));
  }
  if (!w) return fail("No window found to maximize");
  return env.windows->maximize(w->id);
}

std::size_t end_user_processes_named(const std::filesystem::path& proc_root, const std::string& name) {
  // Tested before the snapshot, so a protected name never reaches the signal loop.
  if (name.empty() || is_protected_process(name)) return 0;
  const Self self = current_self();
  std::size_t asked = 0;
  for (const auto& p : list_user_processes(take_snapshot(proc_root), self)) {
    if (p.name != name) continue;
    // The same process still: a pid reused since the snapshot is left alone.
    auto now = read_process(proc_root, p.pid);
    if (!now || now->start_ticks != p.start_ticks || now->name != name) continue;
    // Counts signals delivered, not processes gone: a program may still be saving or asking the
    // user when this returns.
    if (::kill(static_cast<pid_t>(p.pid), SIGTERM) == 0) ++asked;
  }
  return asked;
}

}  // namespace zem::automation
