// The Linux desktop-integration backends: XGrabKey shortcuts, an
// AppIndicator tray icon, and an XDG autostart entry.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "context/app_config.hpp"
#include "platform/shell_integration.hpp"

namespace zem::platform::linux_host {

using ShortcutHandler = std::function<void(const platform::Shortcut&, platform::ShortcutState)>;

// Grabs each combination on the root window with every Caps/Num Lock
// variant; presses and releases reach `handler` on the window thread.
std::shared_ptr<platform::GlobalShortcutService> make_x11_shortcuts(ShortcutHandler handler);

std::shared_ptr<platform::TrayService> make_tray(const context::WindowIcon& icon,
                                                 const std::filesystem::path& icon_dir);

// "<config>/autostart/zemora.desktop" starting this executable with
// "--hidden".
std::shared_ptr<platform::AutostartService> make_xdg_autostart(std::filesystem::path config_home,
                                                               std::filesystem::path executable);

// One argument of a desktop entry's Exec line, quoted so that a launcher
// (string unescaping, then argument quoting, then field codes) hands back
// exactly `arg`. Fails for a line break or other control character, which
// no entry can carry.
Result<std::string> desktop_exec_quote(std::string_view arg);

}  // namespace zem::platform::linux_host
