// Process-wide switches read across subsystems.
#pragma once

#include <atomic>

namespace zem {

// Lets the next exit request through; set by the tray's Quit, the quit
// command and the update hand-over, never cleared.
inline std::atomic<bool> quit_requested{false};

// Lifts the workspace guard, the refusal of protected command folders and the
// action executor's target checks; off at start, set by a command.
inline std::atomic<bool> full_control_enabled{false};

}  // namespace zem
