// The setup hook: run once on the window thread when the event loop is
// ready. Resumes the bridge on its last port, logs the windows, registers
// the global shortcuts, starts the gesture threads, builds the tray, shows or
// hides the main window, creates the screen guide and starts the background
// tasks. Only the tray can make it fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ipc/app_handle.hpp"

namespace zem::shell {

inline constexpr char kBridgePortFile[] = "corvanta-background-port";

Status setup_hook(const std::shared_ptr<ipc::AppHandle>& app);

// True when any argument of the process (its path included) is exactly
// "--hidden"; read from the operating system on each call.
bool launched_hidden();
bool launched_hidden(const std::vector<std::string>& argv);

// The port file's text: Unicode white space trimmed, then an optional "+"
// and one or more ASCII digits, 0 to 65535.
std::optional<std::uint16_t> parse_bridge_port(std::string_view text);

// ["a", "b"] with each text in double quotes and the usual escapes.
std::string debug_list(const std::vector<std::string>& items);

}  // namespace zem::shell
