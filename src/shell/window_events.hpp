// The exit policy of a resident tray program: closing the main window or a
// companion overlay hides it, every exit request is refused unless Quit set
// `quit_requested` (or it is a restart), and page loads are logged with the
// active workspace announced again to a freshly loaded main window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/app_handle.hpp"
#include "platform/window_host.hpp"

namespace zem::shell {

using platform::kRestartExitCode;
using platform::PageLoadEvent;
using platform::RunEvent;
using platform::WindowEvent;

// True when the close must be prevented.
bool handle_window_event(const std::shared_ptr<ipc::AppHandle>& app, const std::string& label,
                         const WindowEvent& event);

// For ExitRequested: true when the exit is prevented. For Exit: does the
// exit work (engines stopped, taskbar restored, "run-event: exit"); the
// host then ends the process with code 0.
bool handle_run_event(const std::shared_ptr<ipc::AppHandle>& app, const RunEvent& event);

void handle_page_load(const std::shared_ptr<ipc::AppHandle>& app, const std::string& label,
                      PageLoadEvent event, std::string_view url);

// The URL as logged: without query and fragment, which can carry tokens.
std::string url_for_log(std::string_view url);

}  // namespace zem::shell
