// Hold-to-talk keyboard gestures: Ctrl+Shift held starts a voice session,
// releasing either ends it, Escape or Ctrl+Shift+H/M cancels it, and a
// double tap of Ctrl alone toggles the companion popup.
//
// The machine is pure: the clock, the physical key state, the event queue,
// the log and the hand-off to the window thread are injected, so every
// decision can be driven key by key. The hook and poller threads around it
// live in keyboard_gesture_threads.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/key_source.hpp"

namespace zem::automation {

// Key codes the gesture reports carry (the codes the front end's gesture
// code was written against, kept so both sides name keys alike).
namespace gesture_vk {
inline constexpr std::uint32_t kShift = 16, kCtrl = 17, kEscape = 27, kH = 72, kM = 77;
inline constexpr std::uint32_t kLShift = 160, kRShift = 161, kLCtrl = 162, kRCtrl = 163;
// Any key outside the watched seven: it is reported only so that a Ctrl
// chord (Ctrl+V) is not mistaken for a tap.
inline constexpr std::uint32_t kOther = 0xFFFF;
}  // namespace gesture_vk

struct GestureKeyEvent {
  bool down = false;
  bool ctrl = false;
  bool shift = false;
  std::uint32_t vk = 0;
};

struct PhysicalKeys {
  bool ctrl = false, shift = false, escape = false;
};

enum class GesturePhase { Idle, CtrlPressed, CtrlTapped, Holding };

// Work that must run on the window thread.
enum class WindowTask { FinishMarking, HideGuideAfterEscape, TogglePopup };

inline constexpr std::chrono::milliseconds kDoubleTapWindow{450};
inline constexpr std::chrono::milliseconds kPollInterval{16};

struct GestureEnv {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The keys as the keyboard holds them now; nullopt while the state cannot
  // be trusted (our own synthetic input is being sent).
  std::function<std::optional<PhysicalKeys>()> physical = [] { return std::optional<PhysicalKeys>(); };
  std::function<void(std::string_view, Json)> queue = [](std::string_view, Json) {};
  std::function<void(std::string_view)> log = [](std::string_view) {};
  std::function<void(WindowTask)> to_window_thread = [](WindowTask) {};
  // The process-wide "a hold is in progress" flag others read.
  std::atomic<bool>* hold_active = nullptr;
};

class GestureMachine {
 public:
  explicit GestureMachine(GestureEnv env);

  // The poller's two inputs: a key report from the hook, and a 16 ms
  // stretch without one.
  void on_key_event(const GestureKeyEvent& ev);
  void on_poll_timeout();

  void key_down(bool ctrl, bool shift, std::uint32_t vk);
  void key_up(bool ctrl_up, bool shift_up);
  // Ctrl+Shift+H or M: from the hook's H/M and from the global shortcut for
  // the same press alike; only the first gives events.
  void cancel_by_shortcut();

  GesturePhase phase();
  bool cancelled() const { return cancelled_.load(); }
  std::uint32_t session_counter() const { return sessions_.load(); }
  bool hold_active() const { return env_.hold_active->load(); }

 private:
  struct State {
    GesturePhase phase = GesturePhase::Idle;
    std::optional<GestureEnv::Clock::time_point> tap_released_at, hold_started_at;
    bool ctrl_held = false, shift_held = false;
    // Another key went down while the lone Ctrl was held: a chord, not a tap.
    bool chorded = false;
  };

  void expire_tap_locked(GestureEnv::Clock::time_point now);
  void try_start_locked(GestureEnv::Clock::time_point now);
  void escape_down();
  // The cancel's flags and events; false when the gesture was already
  // cancelled.
  bool cancel_effects();

  GestureEnv env_;
  std::atomic<bool> own_hold_active_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint32_t> sessions_{0};
  std::mutex mu_;
  State state_;
  // Poller-local memory.
  bool escape_known_down_ = false;
  bool fallback_logged_ = false;
};

// A key report of the keyboard watch as the machine reads it; nullopt for a
// key our own synthetic input sent (a pasting Ctrl+V starts no gesture).
std::optional<GestureKeyEvent> gesture_report(const platform::KeyReport& report, bool own_input_recent);

}  // namespace zem::automation
