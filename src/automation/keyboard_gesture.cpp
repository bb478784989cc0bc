/*
 * Turns key reports and polls of the physical keys into voice sessions, cancels and popup toggles.
 * gesture_report shapes a watch report for on_key_event, which calls key_down or key_up;
 * on_poll_timeout compares the physical keys with what is known and feeds missed presses and
 * releases into the same two methods. state_ is guarded by mu_, while the cancel flag, the hold
 * flag and the session counter are atomics that can be read without it. After a cancel no hold
 * starts until a poll has seen Ctrl, Shift and Escape all up.
 */
#include "automation/keyboard_gesture.hpp"

#include <fmt/format.h>

namespace zem::automation {

namespace {

constexpr char kReasonEscape[] = "escape";
constexpr char kReasonShortcut[] = "explicit_shortcut";

Json session_payload(std::uint32_t id) {
  Json j = Json::object();
  j["sessionId"] = id;
  return j;
}

bool is_h_or_m(std::uint32_t vk) { return vk == gesture_vk::kH || vk == gesture_vk::kM; }

}  // namespace

GestureMachine::GestureMachine(GestureEnv env) : env_(std::move(env)) {
  // hold_active() dereferences this pointer without a check, so the machine's own flag stands in
  // when the caller shares none.
  if (!env_.hold_active) env_.hold_active = &own_hold_active_;
}

GesturePhase GestureMachine::phase() {
  std::lock_guard lock(mu_);
  expire_tap_locked(env_.now());
  return state_.phase;
}

// A tap older than the double-tap window is over. Checked whenever the state
// is looked at rather than by a timer thread per tap: nothing but the phase
// itself can tell the two apart.
void GestureMachine::expire_tap_locked(GestureEnv::Clock::time_point now) {
  if (state_.phase != GesturePhase::CtrlTapped || !state_.tap_released_at) return;
  // An age of exactly 450 ms still counts, in step with the <= test in key_down.
  if (now >= *state_.tap_released_at && now - *state_.tap_released_at > kDoubleTapWindow)
    state_.phase = GesturePhase::Idle;
}

void GestureMachine::on_key_event(const GestureKeyEvent& ev) {
  if (ev.down)
    key_down(ev.ctrl, ev.shift, ev.vk);
  else
    key_up(ev.ctrl, ev.shift);
  // Remembers an Escape already reported, so that the next poll does not cancel again for the same
  // press. This field has no lock, so on_key_event and on_poll_timeout must be called from one
  // thread.
  if (ev.vk == gesture_vk::kEscape) escape_known_down_ = ev.down;
}

void GestureMachine::on_poll_timeout() {
  auto keys = env_.physical();
  if (!keys) return;
  if (keys->escape && !escape_known_down_) key_down(false, false, gesture_vk::kEscape);
  escape_known_down_ = keys->escape;
  if (!keys->ctrl) {
    // The only place that lifts a cancel. Requiring all three keys up keeps a Ctrl+Shift still
    // held after Escape from starting a new session.
    if (!keys->escape && !keys->shift) cancelled_.store(false);
    // Ends a hold whose Ctrl release was not reported; a Shift that is still down stays marked as
    // held.
    if (hold_active()) key_up(true, !keys->shift);
    fallback_logged_ = false;
    return;
  }
  if (hold_active() && !keys->shift) key_up(false, true);
  if (!keys->shift) {
    fallback_logged_ = false;
    return;
  }
  if (!hold_active() && !cancelled_.load()) {
    // Once per physical press: a start that is refused must not fill the
    // log every 16 ms.
    if (!fallback_logged_) env_.log("hold-it: physical-state fallback");
    fallback_logged_ = true;
    // Code 0 matches no key the machine tests for, so this acts purely as Ctrl and Shift going
    // down together.
    key_down(true, true, 0);
  }
}

void GestureMachine::escape_down() {
  cancelled_.store(true);
  env_.hold_active->store(false);
  {
    std::lock_guard lock(mu_);
    // With the state reset and the hold flag cleared, letting go of Ctrl+Shift later finds no hold
    // and submits nothing.
    state_ = State{};
  }
  env_.to_window_thread(WindowTask::HideGuideAfterEscape);
  env_.queue("elvy:screen-guide:close", Json(kReasonEscape));
  env_.queue("elvy:hold-it:cancel", Json(kReasonEscape));
  env_.log("hold-it: cancelled (Escape)");
}

bool GestureMachine::cancel_effects() {
  // The exchange tests and sets in one step, so when the hook and the global shortcut report the
  // same press, just one of them sends the events. state_ is left to the callers, because key_down
  // already holds mu_ here and cancel_by_shortcut does not.
  if (cancelled_.exchange(true)) return false;
  env_.hold_active->store(false);
  env_.queue("elvy:hold-it:cancel", Json(kReasonShortcut));
  env_.queue("elvy:screen-guide:close", Json(kReasonShortcut));
  env_.to_window_thread(WindowTask::FinishMarking);
  env_.log("hold-it: cancelled (explicit shortcut)");
  return true;
}

void GestureMachine::cancel_by_shortcut() {
  if (!cancel_effects()) return;
  // The hold is over: releasing the keys afterwards must not submit it.
  std::lock_guard lock(mu_);
  state_ = State{};
}

// Must be called with mu_ held. Repeated key-downs during a hold return at once, so they open no
// second session.
void GestureMachine::try_start_locked(GestureEnv::Clock::time_point now) {
  if (cancelled_.load() || state_.phase == GesturePhase::Holding) return;
  state_.phase = GesturePhase::Holding;
  state_.hold_started_at = now;
  state_.chorded = false;
  env_.hold_active->store(true);
  env_.log("hold-it: Ctrl+Shift started");
  // fetch_add returns the old value, so the first session is 1. key_up loads the counter to name
  // the session it ends.
  const std::uint32_t id = sessions_.fetch_add(1) + 1;
  env_.queue("elvy:hold-it:voice-start", session_payload(id));
}

void GestureMachine::key_down(bool ctrl, bool shift, std::uint32_t vk) {
  // Handled before mu_ is locked, because escape_down locks it itself and a std::mutex must not be
  // locked twice by one thread.
  if (vk == gesture_vk::kEscape) {
    escape_down();
    return;
  }
  std::lock_guard lock(mu_);
  const auto now = env_.now();
  expire_tap_locked(now);
  const auto keys = env_.physical();
  // gesture_report sets the flag of the reported key alone, so the other modifier has to come from
  // memory or the physical state. Ctrl down and then Shift down arrives as shift only; ctrl_held
  // completes the pair.
  const bool ctrl_down = ctrl || state_.ctrl_held || (keys && keys->ctrl);
  const bool shift_down = shift || state_.shift_held || (keys && keys->shift);

  if (is_h_or_m(vk) && ctrl_down && shift_down) {
    cancel_effects();
    state_ = State{};
    return;
  }
  if (ctrl) {
    state_.ctrl_held = true;
    if (shift) state_.shift_held = true;
    if (shift_down) {
      try_start_locked(now);
      return;
    }
    // A lone Ctrl press.
    if (state_.phase == GesturePhase::CtrlTapped && state_.tap_released_at &&
        (now < *state_.tap_released_at || now - *state_.tap_released_at <= kDoubleTapWindow)) {
      // With a tap released at 1000 ms, a press at 1450 ms toggles the popup and one at 1451 ms is
      // a new first press. The reset makes a third tap start over.
      env_.to_window_thread(WindowTask::TogglePopup);
      state_ = State{};
      return;
    }
    // A repeated Ctrl down while it is still pressed keeps the chord mark, so holding Ctrl after
    // Ctrl+V does not turn into a tap.
    if (state_.phase != GesturePhase::CtrlPressed) state_.chorded = false;
    state_.phase = GesturePhase::CtrlPressed;
    return;
  }
  if (shift) state_.shift_held = true;
  if (ctrl_down && shift_down) {
    try_start_locked(now);
    return;
  }
  if (shift) return;
  // Any other key: Ctrl+V is a chord, and a Ctrl press after typing is a
  // first press again.
  if (state_.phase == GesturePhase::CtrlPressed) state_.chorded = true;
  if (state_.phase == GesturePhase::CtrlTapped) {
    state_.phase = GesturePhase::Idle;
    state_.tap_released_at.reset();
  }
}

void GestureMachine::key_up(bool ctrl_up, bool shift_up) {
  std::lock_guard lock(mu_);
  const auto now = env_.now();
  expire_tap_locked(now);
  // Releasing either key ends the hold; a release of neither leaves it running.
  if (state_.phase == GesturePhase::Holding || hold_active()) {
    if (!ctrl_up && !shift_up) return;
    const std::uint32_t id = sessions_.load();
    env_.queue("elvy:hold-it:release", session_payload(id));
    env_.queue("zem:shortcut:voice-submit", Json("ctrl_shift_release"));
    env_.queue("elvy:hold-it:voice-submit", session_payload(id));
    env_.hold_active->store(false);
    long long held_ms = 0;
    if (state_.hold_started_at && now >= *state_.hold_started_at)
      held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *state_.hold_started_at).count();
    env_.log(fmt::format("hold-it: released; voice submitted ({} ms)", held_ms));
    env_.to_window_thread(WindowTask::FinishMarking);
    state_.phase = GesturePhase::Idle;
    state_.hold_started_at.reset();
    // Only the released key is forgotten. If Shift goes up while Ctrl stays down, pressing Shift
    // again starts the next session.
    if (ctrl_up) state_.ctrl_held = false;
    if (shift_up) state_.shift_held = false;
    return;
  }
  if (ctrl_up) {
    state_.ctrl_held = false;
    switch (state_.phase) {
      case GesturePhase::CtrlTapped:
        // A further Ctrl release keeps the first release time, so it cannot stretch the double-tap
        // window.
        break;
      case GesturePhase::CtrlPressed:
        if (state_.chorded) {
          state_.phase = GesturePhase::Idle;
        } else {
          state_.phase = GesturePhase::CtrlTapped;
          state_.tap_released_at = now;
        }
        state_.chorded = false;
        break;
      default:
        state_.phase = GesturePhase::Idle;
    }
  }
  if (shift_up) state_.shift_held = false;
}

std::optional<GestureKeyEvent> gesture_report(const platform::KeyReport& report, bool own_input_recent) {
  // Both conditions are needed: a synthetic key outside our own sending period still counts as a
  // key.
  if (report.synthetic && own_input_recent) return std::nullopt;
  using platform::WatchedKey;
  GestureKeyEvent ev;
  ev.down = report.down;
  switch (report.key) {
    case WatchedKey::LeftCtrl: ev.ctrl = true; ev.vk = gesture_vk::kLCtrl; break;
    case WatchedKey::RightCtrl: ev.ctrl = true; ev.vk = gesture_vk::kRCtrl; break;
    case WatchedKey::LeftShift: ev.shift = true; ev.vk = gesture_vk::kLShift; break;
    case WatchedKey::RightShift: ev.shift = true; ev.vk = gesture_vk::kRShift; break;
    case WatchedKey::Escape: ev.vk = gesture_vk::kEscape; break;
    case WatchedKey::H: ev.vk = gesture_vk::kH; break;
    case WatchedKey::M: ev.vk = gesture_vk::kM; break;
    case WatchedKey::Other: ev.vk = gesture_vk::kOther; break;
  }
  return ev;
}

}  // namespace zem::automation
