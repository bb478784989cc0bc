// The popup's placement rules and its create/toggle paths against a window
// host that records what it is asked to do.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "companion/popup_window.hpp"
#include "recording_window_host.hpp"

namespace popup_window_test {
using namespace zem;
using namespace zem::companion;
using platform::DisplayInfo;
using zem::test::display;
using zem::test::RecordingHost;

// The expected x is (width / scale - 480) / 2. For example, 2560 / 1.25 is 2048, which gives 784.
// In the mixed row 1280 gives 400, while the unnamed 800 wide display ahead of it would have given
// 160, so unnamed entries are passed over. An empty list and a failed query both fall back to 720
// rather than raising an error.
TEST(CompanionPopup, InitialPositionCentresOnTheFirstNamedDisplay) {
  struct Case {
    const char* what;
    Result<std::vector<DisplayInfo>> displays;
    double x;
  } cases[] = {
      {"2560 wide at 1.25", std::vector<DisplayInfo>{display("DP-1", 2560, 1440, 1.25)}, 784},
      {"1920 wide", std::vector<DisplayInfo>{display("HDMI-1", 1920, 1080, 1)}, 720},
      {"unnamed first, named second", std::vector<DisplayInfo>{display(nullptr, 800, 600, 1), display("DP-2", 1280, 1024, 1)}, 400},
      {"no display", std::vector<DisplayInfo>{}, 720},
      {"none named", std::vector<DisplayInfo>{display(nullptr, 3840, 2160, 2)}, 720},
      {"query failed", Result<std::vector<DisplayInfo>>(fail("no display")), 720},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(initial_popup_x(c.displays), c.x) << c.what;
}

// Sizes are held between 120 by 32 and the work area less 16 each way, so a height of 5000 becomes
// 1040 - 16 = 1024. Where the two limits clash the minimum wins: a 100 wide area leaves 84, the
// popup stays 120 wide, and x turns negative at -10. With no primary display the limits are those
// of a 1920 by 1080 screen.
TEST(CompanionPopup, PlacementClampsToTheWorkArea) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  DisplayInfo tall = display("DP-1", 1920, 1080, 1);
  tall.work_height = 1040;
  // The work area is given in physical pixels and the placement is in logical ones. At scale 2 the
  // left edge 120 becomes 60 and the width 2760 becomes 1380, so a 600 wide popup sits at 60 + 390
  // = 450.
  DisplayInfo panel_left = display("DP-1", 2880, 1800, 2);
  panel_left.work_x = 120;
  panel_left.work_y = 60;
  panel_left.work_width = 2760;
  panel_left.work_height = 1740;
  DisplayInfo narrow = display("DP-1", 100, 40, 1);
  struct Case {
    const char* what;
    double width, height;
    std::optional<DisplayInfo> work;
    std::optional<double> current;
    double x, y, w, h;
    // Focus is asked for only when a small popup becomes a large one. From 52, a height of 300
    // does not take it and 400 does; growing from 600 to 700 does not take it again.
    bool focus;
  } cases[] = {
      {"tiny request", 50, 10, tall, 52, (1920 - 120) / 2.0, 0, 120, 32, false},
      {"taller than the work area", 480, 5000, tall, 52, 720, 0, 480, 1024, true},
      {"no primary display", 3000, 2000, std::nullopt, 52, 8, 0, 1904, 1064, true},
      {"offset work area at scale 2", 600, 300, panel_left, 52, 60 + (1380 - 600) / 2.0, 30, 600, 300, false},
      {"narrower than 136", 400, 20, narrow, 52, (100 - 120) / 2.0, 0, 120, 32, false},
      {"bar grows into a panel", 480, 600, tall, 52, 720, 0, 480, 600, true},
      {"panel grows further", 480, 700, tall, 600, 720, 0, 480, 700, false},
      {"panel shrinks to a bar", 480, 52, tall, 600, 720, 0, 480, 52, false},
      {"height unreadable counts as small", 480, 400, tall, std::nullopt, 720, 0, 480, 400, true},
  };
  for (const auto& c : cases) {
    auto p = popup_placement(c.width, c.height, c.work, c.current);
    ASSERT_TRUE(p) << c.what << ": " << p.message();
    EXPECT_DOUBLE_EQ(p->x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(p->y, c.y) << c.what;
    EXPECT_DOUBLE_EQ(p->width, c.w) << c.what;
    EXPECT_DOUBLE_EQ(p->height, c.h) << c.what;
    EXPECT_EQ(p->focus, c.focus) << c.what;
  }
  // The list's type is deduced from the first element alone, which is why only that one spells out
  // std::pair. One non-finite side is enough to refuse the whole placement.
  for (auto [w, h] : {std::pair{nan, 52.0}, {480.0, inf}, {-inf, 52.0}}) {
    auto p = popup_placement(w, h, tall, 52);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.message(), "Invalid Companion dimensions");
  }
}

// A missing popup is checked before the dimensions, so even NaN succeeds when there is nothing to
// place. Once the popup exists, the dimensions are checked before the host is asked to change
// anything. The host does not record queries, so an empty call list means no change was asked for,
// not that nothing was looked up.
TEST(CompanionPopup, InvalidDimensionsLeaveThePopupUntouchedAndNoPopupIsNoError) {
  RecordingHost host;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(place_companion_popup(host, nan, 52));
  EXPECT_TRUE(host.calls.empty());
  ASSERT_TRUE(create_companion_popup(host));
  host.calls.clear();
  auto placed = place_companion_popup(host, nan, 52);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.message(), "Invalid Companion dimensions");
  EXPECT_TRUE(host.calls.empty());
}

TEST(CompanionPopup, OpeningTwiceBuildsOneWindowAndKeepsItsSize) {
  RecordingHost host;
  host.all_displays = std::vector<DisplayInfo>{display("DP-1", 2560, 1440, 1.25)};
  ASSERT_TRUE(create_companion_popup(host));
  const auto& spec = host.windows.at(kPopupLabel).spec;
  EXPECT_EQ(spec.url, "index.html?panel=elvy-companion-popup");
  EXPECT_EQ(spec.title, "Zemora Studio Dynamic Notch");
  EXPECT_DOUBLE_EQ(*spec.x, 784);
  EXPECT_DOUBLE_EQ(*spec.y, 0);
  ASSERT_TRUE(place_companion_popup(host, 600, 500));
  // Closing must hide the window rather than destroy it. The recording host erases a window on
  // close, and the next opening would then have to create one and lose the 600 by 500 size.
  ASSERT_TRUE(close_companion_popup(host));
  EXPECT_FALSE(companion_popup_is_open(host));
  host.calls.clear();
  ASSERT_TRUE(create_companion_popup(host));
  EXPECT_EQ(host.calls, std::vector<std::string>{"show"});
  EXPECT_TRUE(companion_popup_is_open(host));
  EXPECT_DOUBLE_EQ(host.windows.at(kPopupLabel).height, 500);

  // The popup is already visible here, yet opening still asks for show, so the refusal reaches the
  // caller with its text unchanged. A refused creation differs: its message gets a prefix.
  host.refuse_show = true;
  auto shown = create_companion_popup(host);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.message(), "the window is being destroyed");

  RecordingHost broken;
  broken.refuse_create = true;
  auto made = create_companion_popup(broken);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.message(), "Failed to create companion popup window: no X display");
  EXPECT_TRUE(broken.windows.empty());
}

TEST(CompanionPopup, ToggleCreatesSilentlyThenShowsAndTellsEveryView) {
  RecordingHost host;
  std::vector<std::string> events;
  Broadcast broadcast = [&](const char* event, const Json& payload) {
    EXPECT_TRUE(payload.is_null());
    events.push_back(event);
  };
  // The toggle that creates the popup reports true and sends no event.
  ASSERT_EQ(toggle_companion_popup(host, broadcast).value_or(false), true);
  EXPECT_TRUE(host.has_window(kPopupLabel));
  EXPECT_TRUE(events.empty());

  host.calls.clear();
  ASSERT_TRUE(toggle_companion_popup(host, broadcast));
  EXPECT_TRUE(host.calls.empty()) << "a visible popup is left as it is";
  EXPECT_EQ(events, std::vector<std::string>{kPopupToggleEvent});

  ASSERT_TRUE(close_companion_popup(host));
  host.calls.clear();
  // Showing a hidden popup by toggle also focuses it, unlike create_companion_popup, which only
  // shows it. The event goes out in this case as well, making two in total.
  ASSERT_TRUE(toggle_companion_popup(host, broadcast));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(events.size(), 2u);
  EXPECT_TRUE(companion_popup_is_open(host));
}
}  // namespace popup_window_test
