// The notification-area icon: "Open Zemora", the screen-marking run, the
// companion popup and "Quit".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "ipc/app_handle.hpp"
#include "platform/shell_integration.hpp"

namespace zem::shell {

platform::TraySpec tray_spec(const std::shared_ptr<ipc::AppHandle>& app);

// Builds the icon through the host's tray service; without one the app
// still runs (a desktop without a notification area).
Status build_tray(const std::shared_ptr<ipc::AppHandle>& app);

// Whether the icon can be seen: a tray service with a notification area.
// Without one, closing or a hidden start minimises instead of hiding.
bool tray_available(ipc::AppHandle& app);

inline constexpr char kNotBuiltSuffix[] = " \u2014 not available in this build yet";

// Quitting with unsaved editor tabs: the main window (other than `except`)
// that holds some comes forward and its page hears "zem:quit-requested" with
// `asker`; false when no window has any.
bool ask_window_with_unsaved_work(const std::shared_ptr<ipc::AppHandle>& app, std::string_view except,
                                  std::string_view asker);

void handle_tray_menu_event(const std::shared_ptr<ipc::AppHandle>& app, const std::string& id);
// A completed left click.
void handle_tray_icon_event(const std::shared_ptr<ipc::AppHandle>& app);

}  // namespace zem::shell
