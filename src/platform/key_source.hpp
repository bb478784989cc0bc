// The keyboard as the whole desktop sees it, for the hold-to-talk gestures:
// a watch that reports key presses without taking them from the focused
// application, and a reading of which modifiers are held right now.
// Toolkit-free; the X11 backend lives in platform/x11_input.
#pragma once

#include <functional>

#include "core/result.hpp"

namespace zem::platform {

enum class WatchedKey { LeftCtrl, RightCtrl, LeftShift, RightShift, Escape, H, M, Other };

struct KeyReport {
  WatchedKey key = WatchedKey::Other;
  bool down = false;
  // Sent through the display server's synthetic-input device (ours, or
  // another tool's such as xdotool).
  bool synthetic = false;
};

class KeyboardWatch {
 public:
  virtual ~KeyboardWatch() = default;
  // Blocks for the life of the watch: calls `listening` once it receives
  // keys, then `report` for every press and release (auto-repeats included)
  // on this thread. Errors: why the watch could not start, or why it ended.
  virtual Status run(const std::function<void()>& listening, const std::function<void(const KeyReport&)>& report) = 0;
  // Makes a running run() return (from any thread).
  virtual void stop() {}
};

struct HeldModifiers {
  bool ctrl = false, shift = false, escape = false;
};

class KeyboardState {
 public:
  virtual ~KeyboardState() = default;
  // Errors: the display cannot be reached.
  virtual Result<HeldModifiers> read() = 0;
};

}  // namespace zem::platform
