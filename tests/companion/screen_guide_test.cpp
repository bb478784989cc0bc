// The screen guide's open, toggle and click-through rules against a window
// host that records what it is asked to do.
#include <gtest/gtest.h>

#include "companion/screen_guide.hpp"
#include "core/process_flags.hpp"
#include "recording_window_host.hpp"

namespace screen_guide_test {
using namespace zem;
using namespace zem::companion;
using zem::test::display;
using zem::test::RecordingHost;

TEST(ScreenGuide, CoversTheFirstNamedDisplayAndOpensOnlyOverACompositedDesktop) {
  RecordingHost host;
  host.all_displays = std::vector<platform::DisplayInfo>{display(nullptr, 800, 600, 1), display("DP-1", 2560, 1440, 2)};
  ASSERT_TRUE(create_screen_guide(host));
  ASSERT_TRUE(create_screen_guide(host));
  const auto& spec = host.windows.at(kScreenGuideLabel).spec;
  EXPECT_DOUBLE_EQ(spec.width, 1280);
  EXPECT_DOUBLE_EQ(spec.height, 720);
  EXPECT_FALSE(spec.visible);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"create", "above", "pass-through"}));

  host.composited = false;
  auto opened = open_screen_guide(host);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.message(), kNoCompositorMessage);
  auto toggled = toggle_screen_guide(host);
  ASSERT_FALSE(toggled) << "toggling shows the guide just as opening does";
  EXPECT_EQ(toggled.message(), kNoCompositorMessage);
  EXPECT_FALSE(screen_guide_is_visible(host));

  host.composited = true;
  EXPECT_EQ(toggle_screen_guide(host).value_or(false), true);
  EXPECT_TRUE(screen_guide_is_visible(host));
  host.composited = false;  // hiding needs no compositor
  EXPECT_EQ(toggle_screen_guide(host).value_or(true), false);
  EXPECT_FALSE(screen_guide_is_visible(host));
}

TEST(ScreenGuide, MarkingDuringAHoldKeepsTheMouse) {
  RecordingHost host;
  ASSERT_TRUE(create_screen_guide(host));
  struct Case {
    bool marking, hold, ignore;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true, true, {}},
      {true, true, false, {"take-mouse"}},
      {true, false, true, {"pass-through"}},
      {false, true, true, {"pass-through"}},
  };
  for (const auto& c : cases) {
    marking_input_active = c.marking;
    hold_it_active = c.hold;
    host.calls.clear();
    EXPECT_TRUE(set_screen_guide_click_through(host, c.ignore));
    EXPECT_EQ(host.calls, c.calls) << c.marking << c.hold << c.ignore;
  }
  hide_screen_guide(host);
  EXPECT_FALSE(marking_input_active.load());
  hold_it_active = false;
}
}  // namespace screen_guide_test
