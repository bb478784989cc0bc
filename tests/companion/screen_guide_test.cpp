// The screen guide's open, toggle and click-through rules against a window
// host that records what it is asked to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "companion/screen_guide.hpp"
#include "core/process_flags.hpp"
#include "recording_window_host.hpp"

namespace screen_guide_test {
using namespace zem;
using namespace zem::companion;
using zem::test::display;
using zem::test::RecordingHost;

// A display of solid colour that notes, at each capture, whether the guide
// was showing (a capture then would see the guide instead of the desktop).
class StillDisplay final : public platform::ScreenCapturer {
 public:
  explicit StillDisplay(RecordingHost& host) : host_(host) {}
  std::vector<bool> guide_visible_at_capture;
  bool refuse = false;
  std::uint8_t shade = 40;
  Result<std::vector<platform::DisplayMonitor>> list_displays() override {
    return std::vector<platform::DisplayMonitor>{{"DP-1", true, 0, 0, 1920, 1200}};
  }
  Result<platform::ScreenImage> capture(const platform::DisplayMonitor& m) override {
    guide_visible_at_capture.push_back(screen_guide_is_visible(host_));
    if (refuse) return fail("BadMatch");
    platform::ScreenImage img;
    img.width = m.width;
    img.height = m.height;
    img.size = std::size_t(m.width) * m.height * 4;
    img.pixels = std::make_unique<std::uint8_t[]>(img.size);
    std::fill_n(img.pixels.get(), img.size, shade);
    return img;
  }

 private:
  RecordingHost& host_;
};

TEST(ScreenGuide, CoversTheFirstNamedDisplay) {
  RecordingHost host;
  host.all_displays = std::vector<platform::DisplayInfo>{display(nullptr, 800, 600, 1), display("DP-1", 2560, 1440, 2)};
  ASSERT_TRUE(create_screen_guide(host));
  ASSERT_TRUE(create_screen_guide(host));
  const auto& spec = host.windows.at(kScreenGuideLabel).spec;
  EXPECT_DOUBLE_EQ(spec.width, 1280);
  EXPECT_DOUBLE_EQ(spec.height, 720);
  EXPECT_FALSE(spec.visible);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"create", "above", "pass-through"}));
}

TEST(ScreenGuide, WithoutACompositorShowsAStillPictureOfTheDisplayTakenBeforeItShows) {
  RecordingHost host;
  StillDisplay screen(host);
  host.composited = false;
  ASSERT_TRUE(create_screen_guide(host));

  ASSERT_TRUE(open_screen_guide(host, &screen));
  EXPECT_TRUE(screen_guide_is_visible(host));
  EXPECT_EQ(screen.guide_visible_at_capture, std::vector<bool>{false}) << "captured before the guide covers it";
  auto frame = frozen_screen_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["width"], 1920) << "at the display's own size, not the smaller capture size";
  EXPECT_EQ((*frame)["height"], 1200);
  EXPECT_EQ((*frame)["mimeType"], "image/jpeg");

  // Opening again while the guide shows its picture keeps that picture.
  screen.shade = 200;
  const auto first = (*frame)["base64"];
  ASSERT_TRUE(open_screen_guide(host, &screen));
  EXPECT_EQ(screen.guide_visible_at_capture.size(), 1u);
  EXPECT_EQ((*frozen_screen_frame())["base64"], first);

  // Hidden, the picture stays for the marked area's crop; the next opening
  // takes a new one, and so does showing by toggle.
  hide_screen_guide(host);
  ASSERT_TRUE(frozen_screen_frame());
  ASSERT_TRUE(open_screen_guide(host, &screen));
  EXPECT_EQ(screen.guide_visible_at_capture, (std::vector<bool>{false, false}));
  EXPECT_NE((*frozen_screen_frame())["base64"], first);
  EXPECT_EQ(toggle_screen_guide(host, &screen).value_or(true), false);
  EXPECT_EQ(toggle_screen_guide(host, &screen).value_or(false), true);
  EXPECT_EQ(screen.guide_visible_at_capture, (std::vector<bool>{false, false, false}));

  // A capture that fails is the reason, and nothing covers the desktop.
  hide_screen_guide(host);
  screen.refuse = true;
  auto opened = open_screen_guide(host, &screen);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.message(), "Could not capture the screen: BadMatch");
  EXPECT_FALSE(screen_guide_is_visible(host));
  auto toggled = toggle_screen_guide(host, &screen);
  ASSERT_FALSE(toggled);
  EXPECT_EQ(toggled.message(), "Could not capture the screen: BadMatch");
  EXPECT_FALSE(screen_guide_is_visible(host));
  auto blind = open_screen_guide(host, nullptr);
  ASSERT_FALSE(blind);
  EXPECT_EQ(blind.message(), "this program cannot capture the screen");
  EXPECT_FALSE(screen_guide_is_visible(host));
  host.windows.clear();
}

TEST(ScreenGuide, OverACompositedDesktopIsSeeThroughAndTakesNoPicture) {
  struct Case {
    bool built_composited, composited_now, freezes;
  } cases[] = {
      {true, true, false},
      // The compositor went away: clear pixels would be black.
      {true, false, true},
      // Built opaque: a compositor that came later cannot make it see-through.
      {false, true, true},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    StillDisplay screen(host);
    host.composited = c.built_composited;
    ASSERT_TRUE(create_screen_guide(host));
    host.composited = c.composited_now;
    ASSERT_TRUE(open_screen_guide(host, &screen));
    EXPECT_TRUE(screen_guide_is_visible(host));
    EXPECT_EQ(screen.guide_visible_at_capture.size(), c.freezes ? 1u : 0u) << c.built_composited << c.composited_now;
    EXPECT_EQ(frozen_screen_frame().has_value(), c.freezes) << c.built_composited << c.composited_now;
    hide_screen_guide(host);
    EXPECT_EQ(toggle_screen_guide(host, &screen).value_or(false), true);
    EXPECT_EQ(screen.guide_visible_at_capture.size(), c.freezes ? 2u : 0u) << c.built_composited << c.composited_now;
  }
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
