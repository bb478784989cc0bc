// Other programs' windows by name: which one the user works in, and
// focusing, closing, minimising and maximising one. Our own windows (the
// companion popup, the overlay, the main window) are often in front when a
// command arrives, so the commands act on the "target window": the active
// window when it is another program's, else the topmost suitable window of
// another program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/desktop_windows.hpp"

namespace zem::automation {

struct WindowEnv {
  platform::DesktopWindows* windows = nullptr;
  std::int64_t self_pid = 0;
  // Shows the desktop (every window minimised).
  std::function<Status()> show_desktop;
  // Ends the user's processes named exactly `name` (never protected ones
  // nor ourselves); how many were asked to end.
  std::function<Result<std::size_t>(const std::string& name)> end_processes_named;
};

// "0x" and the window id in lower-case hexadecimal.
std::string window_id_text(std::uint64_t id);

// The topmost listed window whose title contains `target` (trimmed, case
// ignored); nothing for an empty target.
Result<std::optional<platform::DesktopWindow>> find_window_by_title(const WindowEnv& env, std::string_view target);
Result<std::optional<platform::DesktopWindow>> find_target_window(const WindowEnv& env);

// The kind flags of a window: by its title, and for terminals by its class
// as well (Debian's terminals title themselves "user@host: dir").
struct WindowKinds {
  bool terminal = false, email = false, editor = false, browser = false;
};
WindowKinds window_kinds(const platform::DesktopWindow& w);

Result<Json> active_window_info(const WindowEnv& env);
Status focus_window(const WindowEnv& env, const std::string& target);
Status close_window(const WindowEnv& env, const std::optional<std::string>& target);
Status minimize_window(const WindowEnv& env, const std::optional<std::string>& target);
Status maximize_window(const WindowEnv& env, const std::optional<std::string>& target);

// The executable name a close-by-name target stands for: trimmed, one
// trailing ".exe" dropped (names written the Windows way); empty when the
// target is no plain file name.
std::string process_name_of_target(std::string_view target);

// Asks this user's processes whose executable is named exactly `name` to
// end (SIGTERM, the polite close), never protected ones nor this process;
// how many were asked.
std::size_t end_user_processes_named(const std::filesystem::path& proc_root, const std::string& name);

}  // namespace zem::automation
