// The Linux desktop-integration backends: XGrabKey shortcuts and an
// AppIndicator tray icon.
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

}  // namespace zem::platform::linux_host
