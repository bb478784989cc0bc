// The input commands' event plans against a recording backend, and the
// executor's ordering; the real XTest path is covered by the desktop suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "automation/input_executor.hpp"
#include "automation/keyboard_gesture.hpp"
#include "automation/synthetic_input_commands.hpp"

namespace synthetic_input_test {
using namespace zem;
using namespace zem::automation;
namespace ks = zem::platform::keysym;

namespace {

// Input commands are run against a backend that writes each event as a line of text, and the test
// compares the whole list. The rig sends waits to the same list, so order and hold times are
// checked together without real delays. System controls use a fake audio output and a lock
// callback in place of the desktop. The executor test instead runs real threads and real waits, to
// show that jobs do not overlap and that the mark for the program's own input expires.
class Recorder : public platform::SyntheticInput {
 public:
  std::vector<std::string> log;
  // Makes pointer moves fail without logging them, so an empty log means that no other event was
  // sent.
  bool fail_moves = false;
  Status key(std::uint32_t sym, bool down) override {
    log.push_back(fmt::format("key {:x} {}", sym, down ? "down" : "up"));
    return {};
  }
  // Logged as "char" and not "key", so a test can tell typed text from hotkey presses.
  Status character_key(std::uint32_t sym, bool down) override {
    log.push_back(fmt::format("char {:x} {}", sym, down ? "down" : "up"));
    return {};
  }
  Status move_pointer(std::int32_t x, std::int32_t y) override {
    if (fail_moves) return fail("no display");
    log.push_back(fmt::format("move {} {}", x, y));
    return {};
  }
  Status button(unsigned b, bool down) override {
    log.push_back(fmt::format("button {} {}", b, down ? "down" : "up"));
    return {};
  }
  Status flush() override { return {}; }
  Status show_desktop() override {
    log.push_back("show desktop");
    return {};
  }
};

struct Rig {
  Recorder input;
  // Waits are logged, not slept. The callback captures `this` and the steps are built on `input`,
  // so a Rig must stay where it was created and `input` must be declared first.
  InputSteps steps{input, [this](std::chrono::milliseconds ms) { input.log.push_back(fmt::format("wait {}", ms.count())); }};
};

TEST(SyntheticInput, HotkeyNamesMapToKeys) {
  struct Case {
    const char* keys;
    // Names are trimmed and matched in any case, and aliases such as win, meta and cmd give the
    // same key. Parts that are not known are dropped without an error: "ctrl+x" leaves only
    // Control, and "b+1+f1+;" leaves nothing.
    std::vector<std::uint32_t> syms;
  } cases[] = {
      {" Ctrl + Shift + S ", {ks::kControlL, ks::kShiftL, 's'}},
      {"ctrl+x", {ks::kControlL}},
      {"", {}},
      {"+", {}},
      {"CONTROL+alt+Delete", {ks::kControlL, ks::kAltL, ks::kDelete}},
      {"win+d", {ks::kSuperL, 'd'}},
      {"meta+cmd", {ks::kSuperL, ks::kSuperL}},
      {"esc+ESCAPE+tab+return+enter+space+backspace+del",
       {ks::kEscape, ks::kEscape, ks::kTab, ks::kReturn, ks::kReturn, ks::kSpace, ks::kBackSpace, ks::kDelete}},
      {"up+down+left+right+f4+F5", {ks::kUp, ks::kDown, ks::kLeft, ks::kRight, ks::kF4, ks::kF5}},
      {"b+1+f1+;", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hotkey_keysyms(c.keys), c.syms) << c.keys;
}

TEST(SyntheticInput, HotkeyPressesInOrderHoldsAndReleasesInReverse) {
  Rig rig;
  ASSERT_TRUE(press_hotkey(rig.steps, "Ctrl + Shift + S"));
  // ffe3 is left Control, ffe1 left Shift and 73 the letter s. Releasing in reverse keeps the
  // modifiers down until the letter is up.
  EXPECT_EQ(rig.input.log, (std::vector<std::string>{"key ffe3 down", "key ffe1 down", "key 73 down", "wait 30",
                                                     "key 73 up", "key ffe1 up", "key ffe3 up"}));
  Rig empty;
  ASSERT_TRUE(press_hotkey(empty.steps, "+"));
  // With no known key the call still succeeds and still holds for 30 ms.
  EXPECT_EQ(empty.input.log, (std::vector<std::string>{"wait 30"}));
}

TEST(SyntheticInput, CharactersTypeAsThemselves) {
  struct Case {
    char32_t c;
    // Latin-1 characters use their own code, so é is 0xe9. Those beyond it use 0x01000000 plus the
    // code point: € is U+20AC and gives 0x010020ac. Newline and tab map to real keys, and 0 marks
    // a control character with no key.
    std::uint32_t sym;
  } cases[] = {
      {U'.', 0x2e},         // not the Delete key whose code the dot's byte once was
      {U'a', 'a'},          {U'A', 'A'},      {U'2', '2'},   {U'+', '+'},   {U'%', '%'},
      {U'é', 0xe9},         {U'€', 0x010020ac}, {U'Ā', 0x01000100}, {U'😀', 0x0101f600},
      {U'\n', ks::kReturn}, {U'\t', ks::kTab}, {U'\x01', 0}, {U'\x7f', 0},
  };
  for (const auto& c : cases) EXPECT_EQ(keysym_for_character(c.c), c.sym) << static_cast<std::uint32_t>(c.c);
}

TEST(SyntheticInput, TypedTextHoldsEachCharacter15ms) {
  Rig rig;
  ASSERT_TRUE(type_text(rig.steps, "A.\x01"));
  // The \x01 has no key, so it leaves neither events nor waits. Each other character waits 15 ms
  // after the press and again after the release.
  EXPECT_EQ(rig.input.log, (std::vector<std::string>{"char 41 down", "wait 15", "char 41 up", "wait 15",
                                                     "char 2e down", "wait 15", "char 2e up", "wait 15"}));
}

TEST(SyntheticInput, MouseCommands) {
  struct Case {
    const char* name;
    std::function<Status(InputSteps&)> run;
    // The exact events expected. The two-step drag goes from (10, 10) to (20, 31): its halfway
    // point is x = 15 and y = 20.5, sent as 20, and the last move lands exactly on the end. Zero
    // steps count as one. A negative wheel amount gives button 5 and a positive one button 4, one
    // press and release per notch.
    std::vector<std::string> log;
  } cases[] = {
      {"right click in capitals ignores the double click",
       [](InputSteps& s) { return mouse_click(s, 5, 6, std::string("RIGHT"), true); },
       {"move 5 6", "button 3 down", "wait 30", "button 3 up"}},
      {"middle is a left click",
       [](InputSteps& s) { return mouse_click(s, 1, 2, std::string("middle"), false); },
       {"move 1 2", "button 1 down", "wait 30", "button 1 up"}},
      {"double left click",
       [](InputSteps& s) { return mouse_click(s, 1, 2, std::nullopt, true); },
       {"move 1 2", "button 1 down", "wait 30", "button 1 up", "wait 90", "button 1 down", "wait 30", "button 1 up"}},
      {"drag with steps 0 moves once, straight to the end",
       [](InputSteps& s) { return mouse_drag(s, 0, 0, 100, -50, 0u); },
       {"move 0 0", "button 1 down", "move 100 -50", "wait 15", "button 1 up"}},
      {"drag in two steps",
       [](InputSteps& s) { return mouse_drag(s, 10, 10, 20, 31, 2u); },
       {"move 10 10", "button 1 down", "move 15 20", "wait 15", "move 20 31", "wait 15", "button 1 up"}},
      {"wheel down three notches",
       [](InputSteps& s) { return scroll_wheel(s, -3); },
       {"button 5 down", "button 5 up", "button 5 down", "button 5 up", "button 5 down", "button 5 up"}},
      {"wheel up", [](InputSteps& s) { return scroll_wheel(s, 1); }, {"button 4 down", "button 4 up"}},
  };
  for (auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(c.run(rig.steps)) << c.name;
    EXPECT_EQ(rig.input.log, c.log) << c.name;
  }
  Rig drag;
  // The distance is one pixel, so most of the 20 default moves repeat a position; they are still
  // sent.
  ASSERT_TRUE(mouse_drag(drag.steps, 0, 0, 1, 1, std::nullopt));
  EXPECT_EQ(std::count_if(drag.input.log.begin(), drag.input.log.end(), [](auto& l) { return l.rfind("move", 0) == 0; }),
            21);  // the start and 20 moves
}

TEST(SyntheticInput, CursorFailureIsReportedBeforeAnyButton) {
  Rig rig;
  rig.input.fail_moves = true;
  auto clicked = mouse_click(rig.steps, 1, 1, std::nullopt, false);
  ASSERT_FALSE(clicked);
  // The command's own message replaces the backend's "no display".
  EXPECT_EQ(clicked.message(), "Failed to set cursor position");
  EXPECT_FALSE(mouse_drag(rig.steps, 0, 0, 5, 5, 3u));
  // Both commands stop at the failed move, so no button was pressed that would then have to be
  // released.
  EXPECT_TRUE(rig.input.log.empty());
}

class FakeAudio : public platform::AudioOutput {
 public:
  // Starts muted, so the first "unmute" has something to change and the second shows that the
  // action sets a state and does not toggle it.
  platform::OutputVolume v{0.5, true};
  Result<platform::OutputVolume> read_default_output() override { return v; }
  Status set_default_volume(double level) override {
    v.level = level;
    return {};
  }
  Status set_default_mute(bool muted) override {
    v.muted = muted;
    return {};
  }
};

TEST(SyntheticInput, SystemControls) {
  auto input = std::make_shared<Recorder>();
  // The empty wait callback keeps the holds from slowing the test.
  InputExecutor executor(input, [](std::chrono::milliseconds) {});
  FakeAudio audio;
  bool locked = false;
  // The third member is null, which here leads to the "no media app" answer for media_next below.
  SystemControlEnv env{&executor, &audio, nullptr, [&] {
                         locked = true;
                         return Status();
                       }};
  // "unmute" turns mute off, however often it is said.
  ASSERT_TRUE(system_control(env, "unmute"));
  ASSERT_TRUE(system_control(env, "unmute"));
  EXPECT_FALSE(audio.v.muted);
  ASSERT_TRUE(system_control(env, "mute"));
  ASSERT_TRUE(system_control(env, "mute"));
  EXPECT_TRUE(audio.v.muted);
  ASSERT_TRUE(system_control(env, "volume_up"));
  // One step is 0.06: 0.5 becomes 0.56, and two steps down give 0.44. The tolerance allows for
  // rounding in the double arithmetic.
  EXPECT_NEAR(audio.v.level, 0.56, 1e-9);
  ASSERT_TRUE(system_control(env, "volume_down"));
  ASSERT_TRUE(system_control(env, "volume_down"));
  EXPECT_NEAR(audio.v.level, 0.44, 1e-9);
  audio.v.level = 1.3;  // amplified past full by the user
  // A level already above 1.0 stays where it is; volume_up must not pull it down to full.
  ASSERT_TRUE(system_control(env, "volume_up"));
  EXPECT_NEAR(audio.v.level, 1.3, 1e-9);
  audio.v.level = 0.01;
  ASSERT_TRUE(system_control(env, "volume_down"));
  // 0.01 less a step would be negative, so the level stops at exactly 0.
  EXPECT_EQ(audio.v.level, 0.0);
  ASSERT_TRUE(system_control(env, "lock_pc"));
  EXPECT_TRUE(locked);
  ASSERT_TRUE(system_control(env, "show_desktop"));
  EXPECT_EQ(input->log.back(), "show desktop");
  auto media = system_control(env, "media_next");
  ASSERT_FALSE(media);
  EXPECT_EQ(media.message(), "No media app is playing or paused right now");
  // Action names are case-sensitive: "Mute" is unknown although "mute" works.
  auto unknown = system_control(env, "Mute");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.message(), "Unknown system control action: Mute");
}

TEST(SyntheticInput, ExecutorRunsJobsOneAtATimeAndMarksThemOurs) {
  auto input = std::make_shared<Recorder>();
  // Built without a wait callback, so the waits inside the jobs take real time.
  InputExecutor executor(input);
  std::atomic<int> inside{0}, overlap{0};
  std::atomic<bool> marked{true};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      (void)executor.run([&](InputSteps& s) {
        // fetch_add returns the earlier count, so anything but 0 means another job is still
        // between here and the fetch_sub below.
        if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
        if (!own_synthetic_input_recent()) marked = false;
        // Holds the job open for 5 ms, which gives the other threads time to overlap if the
        // executor let them.
        s.wait(std::chrono::milliseconds(5));
        inside.fetch_sub(1);
        return Status();
      });
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_TRUE(marked.load());
  EXPECT_TRUE(own_synthetic_input_recent());  // its keys may still be on their way
  // The mark outlives the last job by kSyntheticEcho; the extra 20 ms is a margin for the clock.
  std::this_thread::sleep_for(kSyntheticEcho + std::chrono::milliseconds(20));
  EXPECT_FALSE(own_synthetic_input_recent());
  // A job's failure comes back to the caller with its message unchanged.
  auto failed = executor.run([](InputSteps&) -> Status { return fail("no display"); });
  EXPECT_EQ(failed.message(), "no display");
}

TEST(SyntheticInput, OwnSyntheticKeysAreNotGestureKeys) {
  using platform::KeyReport;
  using platform::WatchedKey;
  // A report is dropped only when its last field and the second argument are both true. Either one
  // alone lets it through, as the next two cases show, so input from other tools and the user's
  // own keys still count.
  EXPECT_FALSE(gesture_report(KeyReport{WatchedKey::LeftCtrl, true, true}, true));
  auto other_tool = gesture_report(KeyReport{WatchedKey::LeftCtrl, true, true}, false);
  ASSERT_TRUE(other_tool);
  EXPECT_TRUE(other_tool->ctrl && other_tool->down);
  auto user = gesture_report(KeyReport{WatchedKey::RightShift, false, false}, true);
  ASSERT_TRUE(user);
  // A release is reported with down false, and the right shift keeps its own code, 161.
  EXPECT_TRUE(user->shift && !user->down && user->vk == 161);
  EXPECT_EQ(gesture_report(KeyReport{WatchedKey::Other, true, false}, false)->vk, gesture_vk::kOther);
}

}  // namespace
}  // namespace synthetic_input_test
