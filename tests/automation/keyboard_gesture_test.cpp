// The hold-to-talk machine driven key by key: a fake keyboard (whose held
// keys are also the "physical" state), a hand-moved clock, and the queued
// events, log lines and window-thread tasks recorded in order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "automation/keyboard_gesture.hpp"

namespace keyboard_gesture_test {
using namespace zem;
using namespace zem::automation;
namespace vk = zem::automation::gesture_vk;

namespace {

// Plays scripted key presses, waits and polls into a GestureMachine and compares what comes out,
// in order, with a table of expected lines. A row is a list of steps built by the short helper
// functions; the rig applies them one by one to a set of held keys, a clock that only moves when
// told to, and the machine. The callbacks given to the machine append events, log lines and window
// tasks to one shared list, so order across the three kinds is checked too. After the last step
// the machine's phase and the shared hold flag are compared as well.
enum class Op { Down, Up, Wait, Poll, PressQuietly, ReleaseQuietly, ShortcutCancel };
struct Step {
  Op op;
  std::uint32_t key = 0;
  int ms = 0;
};
Step D(std::uint32_t k) { return {Op::Down, k}; }
Step U(std::uint32_t k) { return {Op::Up, k}; }
Step Wait(int ms) { return {Op::Wait, 0, ms}; }
Step Poll() { return {Op::Poll}; }
// A key the hook does not report (no hook installed).
Step Press(std::uint32_t k) { return {Op::PressQuietly, k}; }
Step Release(std::uint32_t k) { return {Op::ReleaseQuietly, k}; }
Step Shortcut() { return {Op::ShortcutCancel}; }

bool is_ctrl(std::uint32_t k) { return k == vk::kCtrl || k == vk::kLCtrl || k == vk::kRCtrl; }
bool is_shift(std::uint32_t k) { return k == vk::kShift || k == vk::kLShift || k == vk::kRShift; }

// The machine is built from env(), whose callbacks point back into this object, so it is declared
// last, after the clock, the held keys, the output and the flag. The rig must stay where it was
// built; its atomic member already rules out copying it.
struct Rig {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  // A multiset, so pressing a held key again adds a second copy and one release removes one copy.
  // After two Downs and one Up the key still reads as physically held at the next poll.
  std::multiset<std::uint32_t> held;
  std::vector<std::string> out;  // events, "log:" lines and "task:" hand-offs, in order
  std::atomic<bool> active{false};
  GestureMachine machine{env()};

  GestureEnv env() {
    GestureEnv e;
    e.now = [this] { return now; };
    // Left, right and generic codes fold into one flag per modifier, so releasing one Ctrl leaves
    // ctrl set while another is held. The result is always engaged here; the unknown state has a
    // test of its own.
    e.physical = [this] {
      PhysicalKeys k;
      for (auto key : held) {
        k.ctrl |= is_ctrl(key);
        k.shift |= is_shift(key);
        k.escape |= key == vk::kEscape;
      }
      return std::optional<PhysicalKeys>(k);
    };
    // The payload is recorded as JSON text, so a string payload keeps its quotes. That is why the
    // expected lines contain escaped quotes.
    e.queue = [this](std::string_view name, Json payload) {
      out.push_back(std::string(name) + " " + payload.dump());
    };
    e.log = [this](std::string_view line) { out.push_back("log: " + std::string(line)); };
    e.to_window_thread = [this](WindowTask t) {
      out.push_back(t == WindowTask::TogglePopup     ? "task: toggle popup"
                    : t == WindowTask::FinishMarking ? "task: finish marking"
                                                     : "task: hide guide");
    };
    // The machine gets the address of the rig's flag, and the tests read the flag back without
    // going through the machine.
    e.hold_active = &active;
    return e;
  }

  void run(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      switch (s.op) {
        case Op::Down:
          // The held set changes before the event is delivered, so a machine that looks at the
          // physical state while handling the event sees both agree.
          held.insert(s.key);
          machine.on_key_event({true, is_ctrl(s.key), is_shift(s.key), s.key});
          break;
        case Op::Up:
          // Erasing through the iterator takes out one copy; erasing by key value would drop
          // repeated presses as well. A release of a key that is not held is still reported to the
          // machine.
          if (auto it = held.find(s.key); it != held.end()) held.erase(it);
          machine.on_key_event({false, is_ctrl(s.key), is_shift(s.key), s.key});
          break;
        case Op::Wait:
          // Time moves without any call into the machine. A row that ends in a wait therefore
          // checks that phase() itself takes the elapsed time into account.
          now += std::chrono::milliseconds(s.ms);
          break;
        case Op::Poll:
          machine.on_poll_timeout();
          break;
        case Op::PressQuietly:
          // The machine is told nothing here and can learn of the key only from the physical
          // state, for instance at the next Poll step.
          held.insert(s.key);
          break;
        case Op::ReleaseQuietly:
          if (auto it = held.find(s.key); it != held.end()) held.erase(it);
          break;
        case Op::ShortcutCancel:
          machine.cancel_by_shortcut();
          break;
      }
    }
  }
};

const std::string kStart1 = "elvy:hold-it:voice-start {\"sessionId\":1}";
const std::string kStart2 = "elvy:hold-it:voice-start {\"sessionId\":2}";
// The five lines of a normal release in their required order. The milliseconds are the clock time
// between start and release: release(1, 250) matches a hold with Wait(250) in it and ends its log
// line with "(250 ms)".
std::vector<std::string> release(int id, int ms) {
  const std::string s = "{\"sessionId\":" + std::to_string(id) + "}";
  return {"elvy:hold-it:release " + s, "zem:shortcut:voice-submit \"ctrl_shift_release\"",
          "elvy:hold-it:voice-submit " + s,
          "log: hold-it: released; voice submitted (" + std::to_string(ms) + " ms)", "task: finish marking"};
}
const std::vector<std::string> kEscape = {"task: hide guide", "elvy:screen-guide:close \"escape\"",
                                          "elvy:hold-it:cancel \"escape\"", "log: hold-it: cancelled (Escape)"};
// The order differs from the Escape list: here the cancel event precedes the guide's close and the
// task is to finish marking, while Escape hides and closes the guide first.
const std::vector<std::string> kShortcutCancel = {
    "elvy:hold-it:cancel \"explicit_shortcut\"", "elvy:screen-guide:close \"explicit_shortcut\"",
    "task: finish marking", "log: hold-it: cancelled (explicit shortcut)"};

std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// These lists copy the start strings above, so they must stay below them: globals in one file are
// initialised from top to bottom.
const std::vector<std::string> kStartLog1 = {"log: hold-it: Ctrl+Shift started", kStart1};
const std::vector<std::string> kStartLog2 = {"log: hold-it: Ctrl+Shift started", kStart2};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> expected;
  GesturePhase phase_after = GesturePhase::Idle;
};

TEST(KeyboardGesture, FollowsTheStateTable) {
  // The double-tap rows pin the limit from both sides: 450 ms between release and second press
  // still toggles, while 451 ms has already expired to Idle. The cancel rows show that a cancelled
  // hold still uses up its number: after Escape ends session 1, pressing Shift again starts
  // nothing until a poll finds the keys up, and the next start is session 2. A normal release
  // needs no such poll, so Shift can start session 2 while Ctrl stays down.
  const std::vector<Case> cases = {
      {"ctrl then shift starts, releasing shift submits",
       {D(vk::kLCtrl), D(vk::kLShift), Wait(250), U(vk::kLShift), U(vk::kLCtrl)},
       cat({kStartLog1, release(1, 250)})},
      {"shift first starts alike",
       {D(vk::kRShift), D(vk::kRCtrl), U(vk::kRCtrl), U(vk::kRShift)},
       cat({kStartLog1, release(1, 0)})},
      {"auto-repeat of the held modifiers starts nothing more",
       {D(vk::kLCtrl), D(vk::kLShift), D(vk::kLShift), D(vk::kLCtrl), Poll(), U(vk::kLCtrl)},
       cat({kStartLog1, release(1, 0)})},
      {"release shift then press it again while ctrl stays down: the next session",
       {D(vk::kLCtrl), D(vk::kLShift), U(vk::kLShift), Poll(), D(vk::kLShift), U(vk::kLCtrl)},
       cat({kStartLog1, release(1, 0), kStartLog2, release(2, 0)}),
       GesturePhase::Idle},
      {"ctrl+shift+A is an ordinary hold",
       {D(vk::kLCtrl), D(vk::kLShift), D(vk::kOther), U(vk::kOther), U(vk::kLCtrl)},
       cat({kStartLog1, release(1, 0)})},
      {"escape with nothing going on still closes and cancels",
       {D(vk::kEscape), D(vk::kEscape), U(vk::kEscape)},
       cat({kEscape, kEscape})},
      {"escape during a hold: no release events, no start until every key was up at a poll",
       {D(vk::kLCtrl), D(vk::kLShift), D(vk::kEscape), U(vk::kEscape), U(vk::kLShift), D(vk::kLShift),
        U(vk::kLShift), U(vk::kLCtrl), Poll(), D(vk::kLCtrl), D(vk::kLShift)},
       cat({kStartLog1, kEscape, kStartLog2}),
       GesturePhase::Holding},
      {"ctrl tapped twice 400 ms apart toggles the popup once",
       {D(vk::kLCtrl), U(vk::kLCtrl), Wait(400), D(vk::kLCtrl), U(vk::kLCtrl)},
       {"task: toggle popup"}},
      {"exactly 450 ms still counts",
       {D(vk::kLCtrl), U(vk::kLCtrl), Wait(450), D(vk::kRCtrl)},
       {"task: toggle popup"}},
      {"500 ms apart: no toggle, the second press starts a new tap",
       {D(vk::kLCtrl), U(vk::kLCtrl), Wait(500), D(vk::kLCtrl)},
       {},
       GesturePhase::CtrlPressed},
      {"a tap expires to idle after 450 ms", {D(vk::kLCtrl), U(vk::kLCtrl), Wait(451)}, {}, GesturePhase::Idle},
      {"a tap waits for its second press", {D(vk::kLCtrl), U(vk::kLCtrl), Wait(200)}, {}, GesturePhase::CtrlTapped},
      {"ctrl+V then ctrl is not a double tap",
       {D(vk::kLCtrl), D(vk::kOther), U(vk::kOther), U(vk::kLCtrl), Wait(100), D(vk::kLCtrl)},
       {},
       GesturePhase::CtrlPressed},
      {"a key typed between two ctrl taps breaks the double tap",
       {D(vk::kLCtrl), U(vk::kLCtrl), D(vk::kOther), U(vk::kOther), D(vk::kLCtrl)},
       {},
       GesturePhase::CtrlPressed},
      {"ctrl+shift+H while holding cancels once, the global shortcut for the same press adds nothing",
       {D(vk::kLCtrl), D(vk::kLShift), D(vk::kH), Shortcut(), U(vk::kH), U(vk::kLShift), U(vk::kLCtrl)},
       cat({kStartLog1, kShortcutCancel})},
      {"the global shortcut first, then the hook's M: still one cancel",
       {D(vk::kLCtrl), D(vk::kLShift), Shortcut(), D(vk::kM), U(vk::kM), U(vk::kLShift), U(vk::kLCtrl)},
       cat({kStartLog1, kShortcutCancel})},
      {"H with only ctrl down is no cancel",
       {D(vk::kLCtrl), D(vk::kH), U(vk::kH), U(vk::kLCtrl)},
       {},
       GesturePhase::Idle},
      {"without the hook the poller starts and ends a hold from the keyboard's state, logging once",
       {Press(vk::kLCtrl), Press(vk::kLShift), Poll(), Poll(), Wait(40), Release(vk::kLShift), Poll()},
       cat({{"log: hold-it: physical-state fallback"}, kStartLog1, release(1, 40)})},
      {"without the hook the poller sees Escape once per press",
       {Press(vk::kEscape), Poll(), Poll(), Release(vk::kEscape), Poll()},
       kEscape},
      {"without the hook a cancel by shortcut is not submitted on release, nor restarted while held",
       {Press(vk::kLCtrl), Press(vk::kLShift), Poll(), Shortcut(), Poll(), Poll(), Release(vk::kLShift),
        Release(vk::kLCtrl), Poll(), Press(vk::kLCtrl), Press(vk::kLShift), Poll()},
       cat({{"log: hold-it: physical-state fallback"}, kStartLog1, kShortcutCancel,
            {"log: hold-it: physical-state fallback"}, kStartLog2}),
       GesturePhase::Holding},
      {"the hold's length in whole milliseconds",
       {D(vk::kLCtrl), D(vk::kLShift), Wait(1234), U(vk::kLCtrl)},
       cat({kStartLog1, release(1, 1234)})},
  };
  for (const auto& c : cases) {
    // A new rig for each row, so session ids start at 1 again and no held key or pending tap
    // carries over.
    Rig rig;
    rig.run(c.steps);
    EXPECT_EQ(rig.out, c.expected) << c.name;
    EXPECT_EQ(rig.machine.phase(), c.phase_after) << c.name;
    // The flag must be set exactly when the row ends in Holding, so a cancel or release that left
    // it set would fail here.
    EXPECT_EQ(rig.active.load(), c.phase_after == GesturePhase::Holding) << c.name;
  }
}

TEST(KeyboardGesture, SessionIdsCountStarts) {
  Rig rig;
  // One rig is used for the three rounds, since the count lives in the machine. Each round
  // releases both keys, leaving nothing held for the next.
  for (int i = 0; i < 3; ++i) rig.run({D(vk::kLShift), D(vk::kLCtrl), U(vk::kLCtrl), U(vk::kLShift)});
  std::vector<std::string> starts;
  // Each round also records log and release lines; the prefix test at position 0 keeps just the
  // start events.
  for (const auto& line : rig.out)
    if (line.rfind("elvy:hold-it:voice-start", 0) == 0) starts.push_back(line);
  EXPECT_EQ(starts, (std::vector<std::string>{kStart1, kStart2, "elvy:hold-it:voice-start {\"sessionId\":3}"}));
}

TEST(KeyboardGesture, UntrustedKeyboardStateIsNotReadAsKeys) {
  // While our own synthetic input is being sent the keyboard's state shows
  // keys the user never pressed.
  Rig rig;
  // The copied environment still writes to this rig's output, so anything the second machine emits
  // shows up there. The rig is declared first and so outlives that machine.
  GestureEnv e = rig.env();
  e.physical = [] { return std::optional<PhysicalKeys>(); };
  GestureMachine m(e);
  m.on_poll_timeout();
  // Shift goes down alone while the physical state is unknown. The machine must not fill the gap
  // by assuming Ctrl is held, so no hold starts and nothing is logged.
  m.key_down(false, true, vk::kLShift);
  EXPECT_TRUE(rig.out.empty());
  EXPECT_EQ(m.phase(), GesturePhase::Idle);
}

}  // namespace
}  // namespace keyboard_gesture_test
