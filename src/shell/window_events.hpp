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

namespace zem::shell {

inline constexpr int kRestartExitCode = 2147483647;

struct WindowEvent {
  enum class Kind { Focused, CloseRequested, Destroyed, Other } kind = Kind::Other;
  bool focused = false;
};

// True when the close must be prevented.
bool handle_window_event(const std::shared_ptr<ipc::AppHandle>& app, const std::string& label,
                         const WindowEvent& event);

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, Other } kind = Kind::Other;
  std::optional<int> code;
};

// For ExitRequested: true when the exit is prevented. For Exit: does the
// exit work (engines stopped, taskbar restored, "run-event: exit"); the
// host then ends the process with code 0.
bool handle_run_event(const std::shared_ptr<ipc::AppHandle>& app, const RunEvent& event);

enum class PageLoadEvent { Started, Finished };

void handle_page_load(const std::shared_ptr<ipc::AppHandle>& app, const std::string& label,
                      PageLoadEvent event, std::string_view url);

// The URL as logged: without query and fragment, which can carry tokens.
std::string url_for_log(std::string_view url);

}  // namespace zem::shell
