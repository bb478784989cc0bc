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

// Set by the keyboard-hook thread once its hook is installed.
inline std::atomic<bool> native_hook_initialized{false};

// True while a hold-to-talk gesture (Ctrl and Shift held) is in progress.
inline std::atomic<bool> hold_it_active{false};

}  // namespace zem
