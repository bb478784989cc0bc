// The input regions of the see-through windows and the cursor follower, over
// a window host that keeps windows in memory and a scripted pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "companion/cursor_follower.hpp"
#include "companion/input_regions.hpp"
#include "companion/popup_window.hpp"
#include "companion/screen_guide.hpp"
#include "core/process_flags.hpp"
#include "recording_window_host.hpp"

namespace zem {
namespace input_regions_test {
namespace {

using companion::Served;

// Drives region lists, the screen guide's calls and the cursor follower against an in-memory host
// whose calls list records each request in order. A list is stored per window and normally applied
// at once; when a later change overrides the window's shape, the list goes stale and the
// follower's next pass applies it again. While the user is marking, lists are stored but held
// back. The region slots and the marking and hold flags are shared by the whole process, so every
// test starts and ends by resetting them.
class InputRegions : public ::testing::Test {
 protected:
  void SetUp() override {
    companion::reset_region_slots();
    companion::marking_input_active.store(false);
    hold_it_active.store(false);
    // Both windows that may register lists exist from the start, 480 by 52, so a test that wants a
    // missing window has to erase it.
    for (const char* label : {companion::kPopupLabel, companion::kScreenGuideLabel}) {
      platform::WindowSpec spec;
      spec.label = label;
      host.windows[label] = test::FakeWindow{spec, true, 480, 52};
    }
  }
  // The flags outlive the fixture, so they are cleared here too; otherwise a test in another suite
  // of this process could start with marking or a hold still on.
  void TearDown() override {
    companion::reset_region_slots();
    companion::marking_input_active.store(false);
    hold_it_active.store(false);
  }
  test::RecordingHost host;
};

// Builds n valid 1 by 1 regions, so that only their number can get the list refused.
Json regions_of(std::size_t n) {
  Json list = Json::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(Json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
  return list;
}

// A list may hold 128 regions, each as an object or as four numbers. Width and height run from 0
// to 20000 inclusive, while x and y may be negative but must be finite. Null is accepted as well
// and means no list.
TEST_F(InputRegions, AcceptsWhatTheLimitsAllowAndNothingElse) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Json regions;
    bool ok;
  };
  // The infinite and not-a-number entries are built as values because JSON text has no way to
  // write them.
  const Case cases[] = {
      {"null", Json(nullptr), true},
      {"empty", Json::array(), true},
      {"object form", Json::parse(R"([{"x":-40,"y":-3.5,"width":480,"height":52}])"), true},
      {"array form", Json::parse(R"([[0,0,480,52]])"), true},
      {"width 0", Json::parse(R"([[0,0,0,10]])"), true},
      {"width 20000", Json::parse(R"([[0,0,20000,10]])"), true},
      {"128 regions", regions_of(128), true},
      {"129 regions", regions_of(129), false},
      {"width -1", Json::parse(R"([[0,0,-1,10]])"), false},
      {"width 20001", Json::parse(R"([[0,0,20001,10]])"), false},
      {"height 20001", Json::parse(R"([{"x":0,"y":0,"width":1,"height":20001}])"), false},
      {"x infinite", Json::array({Json::array({inf, 0, 1, 1})}), false},
      {"y not a number", Json::array({Json::array({0, std::nan(""), 1, 1})}), false},
      {"missing height", Json::parse(R"([{"x":0,"y":0,"width":1}])"), false},
      {"three numbers", Json::parse(R"([[0,0,1]])"), false},
      {"text member", Json::parse(R"([{"x":"0","y":0,"width":1,"height":1}])"), false},
      {"not a list", Json::parse(R"({"x":0})"), false},
  };
  for (const auto& c : cases) {
    auto parsed = companion::parse_input_regions(c.regions);
    EXPECT_EQ(bool(parsed), c.ok) << c.what;
    if (!c.ok) EXPECT_EQ(parsed.message(), "Invalid overlay input regions") << c.what;
  }
}

TEST_F(InputRegions, OnlyTheServedWindowsMayRegister) {
  // The label with a trailing 2 shows that the whole name is compared and not just its beginning.
  for (const char* caller : {"main", "elvy-focus-timer", "elvy-companion-popup2", ""}) {
    auto done = companion::set_input_regions(host, caller, Json::array());
    ASSERT_FALSE(done) << caller;
    EXPECT_EQ(done.message(), "This window cannot register input regions") << caller;
  }
  // The caller is checked before the list.
  auto bad = companion::set_input_regions(host, "main", regions_of(129));
  EXPECT_EQ(bad.message(), "This window cannot register input regions");
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(InputRegions, AListBecomesTheWindowShapeAndNullGivesTheWholeWindowBack) {
  // An empty list is not the same as null: it sets a shape with no regions, recorded as
  // "regions:0", while null drops the shape and is recorded as "take-mouse".
  ASSERT_TRUE(companion::set_input_regions(host, companion::kPopupLabel, Json::array()));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"regions:0"}));
  ASSERT_TRUE(companion::set_input_regions(host, companion::kPopupLabel, Json::parse(R"([[0,0,480,52]])")));
  ASSERT_EQ(host.shapes[companion::kPopupLabel].size(), 1u);
  EXPECT_EQ(host.shapes[companion::kPopupLabel][0].width, 480);
  ASSERT_TRUE(companion::set_input_regions(host, companion::kPopupLabel, Json(nullptr)));
  EXPECT_EQ(host.calls.back(), "take-mouse");
  // A refused list changes nothing that was stored.
  host.calls.clear();
  EXPECT_FALSE(companion::set_input_regions(host, companion::kPopupLabel, regions_of(129)));
  // False means there was nothing stale to apply, so the refused list did not mark the slot
  // either.
  EXPECT_FALSE(companion::apply_stale_regions(host, Served::Popup));
  EXPECT_TRUE(host.calls.empty());
}

// Hands out one script entry per poll without waiting. Once the script is used up, each poll
// reports no movement, so a test may run more passes than it has entries.
struct ScriptedPointer final : platform::PointerWatch {
  std::deque<std::optional<platform::PointerPosition>> script;
  int polls = 0, wakes = 0;
  void wake() override { ++wakes; }
  Result<std::optional<platform::PointerPosition>> poll(std::chrono::milliseconds) override {
    ++polls;
    // An empty position is a successful answer meaning that nothing moved; it is not an error.
    if (script.empty()) return std::optional<platform::PointerPosition>();
    auto next = script.front();
    script.pop_front();
    return next;
  }
};

TEST_F(InputRegions, TheFollowerSendsOneEventPerMoveAndNoneAtRest) {
  ScriptedPointer pointer;
  using P = platform::PointerPosition;
  // At rest the watch answers nothing; a report of the same place (a move
  // and back between two passes) is no move either.
  pointer.script = {P{10, 10}, std::nullopt, std::nullopt, P{11, 10}, P{11, 10}, std::nullopt, P{-1280, -4}};
  // Seven entries give three events: (10,10), (11,10) and (-1280,-4). The repeated (11,10) equals
  // the last place sent, the empty answers send nothing, and passes eight to ten find the script
  // used up.
  std::vector<Json> sent;
  companion::CursorFollower follower(pointer, &host, [&](const char* event, const Json& payload) {
    EXPECT_STREQ(event, "elvy:cursor:move");
    sent.push_back(payload);
  });
  for (int i = 0; i < 10; ++i) follower.pass();
  ASSERT_EQ(sent.size(), 3u);
  // The payload is a JSON string that itself contains JSON text, so the receiver must parse it
  // once more, and the order of x and y is part of the comparison.
  EXPECT_EQ(sent[0], Json(R"({"x":10,"y":10})"));
  EXPECT_EQ(sent[1], Json(R"({"x":11,"y":10})")) << "a string payload, not an object";
  EXPECT_EQ(sent[2], Json(R"({"x":-1280,"y":-4})"));
  EXPECT_TRUE(host.calls.empty()) << "no window without a region list is touched";
}

TEST_F(InputRegions, AHandMadeClickThroughChangeIsUndoneOnTheNextPassOnlyWithAList) {
  ScriptedPointer pointer;
  companion::CursorFollower follower(pointer, &host, nullptr);
  // The waker holds a reference to the local pointer, so it must be taken out before this test
  // returns.
  companion::set_regions_waker([&] { pointer.wake(); });
  // Without a list the request stays.
  ASSERT_TRUE(companion::set_screen_guide_click_through(host, false));
  host.calls.clear();
  follower.pass();
  EXPECT_TRUE(host.calls.empty());

  ASSERT_TRUE(companion::set_input_regions(host, companion::kScreenGuideLabel, Json::parse(R"([[5,5,10,10]])")));
  // Taking input for the whole window overrides the one-region shape set just before, which makes
  // the stored list stale.
  ASSERT_TRUE(companion::set_screen_guide_click_through(host, false));
  host.calls.clear();
  follower.pass();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"regions:1"}));
  follower.pass();
  EXPECT_EQ(host.calls.size(), 1u) << "applied once, not on every pass";

  // Hiding forgets the guide's list.
  companion::hide_screen_guide(host);
  host.calls.clear();
  follower.pass();
  EXPECT_TRUE(host.calls.empty());
  // Four calls touched the guide: two click-through changes, one list and the hide. The passes in
  // between add no wakes.
  EXPECT_EQ(pointer.wakes, 4) << "every list gone stale wakes the follower";
  companion::set_regions_waker(nullptr);
}

TEST_F(InputRegions, WhileTheUserMarksTheGuideKeepsTheMouse) {
  ScriptedPointer pointer;
  companion::CursorFollower follower(pointer, &host, nullptr);
  hold_it_active.store(true);
  // Marking starts with a guide that is not visual, in a hold session, while the hold is active.
  ASSERT_TRUE(companion::set_screen_guide_visual_bounds(host, false, true));
  EXPECT_TRUE(companion::marking_input_active.load());
  host.calls.clear();
  // An empty list applied now would take the guide's mouse input away in the middle of marking.
  ASSERT_TRUE(companion::set_input_regions(host, companion::kScreenGuideLabel, Json::array()));
  follower.pass();
  EXPECT_TRUE(host.calls.empty()) << "stored, not applied";
  // Pass-through is refused while marking during a hold; taking input is not.
  ASSERT_TRUE(companion::set_screen_guide_click_through(host, true));
  EXPECT_TRUE(host.calls.empty());
  ASSERT_TRUE(companion::set_screen_guide_click_through(host, false));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"take-mouse"}));
  // A visual guide ends marking; the list then comes back.
  host.calls.clear();
  // This call itself ends by setting pass-through; the stored empty list returns only with the
  // following pass, so "regions:0" comes last.
  ASSERT_TRUE(companion::set_screen_guide_visual_bounds(host, true, true));
  EXPECT_FALSE(companion::marking_input_active.load());
  follower.pass();
  EXPECT_EQ(host.calls.back(), "regions:0");
}

TEST_F(InputRegions, VisualBoundsCoverThePrimaryDisplayInLogicalPixels) {
  struct Case {
    bool visual, hold_session, hold_active, marking;
  };
  // Marking needs all three: not visual, a hold session and an active hold. The first row has them
  // all and each other row breaks exactly one.
  const Case cases[] = {
      {false, true, true, true}, {false, true, false, false}, {false, false, true, false}, {true, true, true, false}};
  for (const auto& c : cases) {
    hold_it_active.store(c.hold_active);
    // 3840 by 2160 physical pixels at scale 2 give the 1920 by 1080 expected below.
    auto d = test::display("HDMI-1", 3840, 2160, 2);
    d.x = 1920;
    host.primary = std::optional<platform::DisplayInfo>(d);
    host.calls.clear();
    ASSERT_TRUE(companion::set_screen_guide_visual_bounds(host, c.visual, c.hold_session));
    EXPECT_EQ(companion::marking_input_active.load(), c.marking);
    EXPECT_EQ(host.windows[companion::kScreenGuideLabel].width, 1920);
    EXPECT_EQ(host.windows[companion::kScreenGuideLabel].height, 1080);
    std::vector<std::string> want = {"resize", "move"};
    // A visual guide is focused and made click-through only after it has its size and place; the
    // comparison checks that order as well.
    if (c.visual) want.insert(want.end(), {"focus", "pass-through"});
    EXPECT_EQ(host.calls, want);
  }
  // No guide: the flag is still set, nothing else happens.
  host.windows.erase(companion::kScreenGuideLabel);
  hold_it_active.store(true);
  host.calls.clear();
  // The last row left marking off, so a set flag here comes from this call, which succeeds even
  // without a window.
  ASSERT_TRUE(companion::set_screen_guide_visual_bounds(host, false, true));
  EXPECT_TRUE(companion::marking_input_active.load());
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace input_regions_test
}  // namespace zem
