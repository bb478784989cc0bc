// The eyes and focus-timer windows' open/close rules and the alarm's
// rhythm, against a window host that records what it is asked to do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "companion/timer_windows.hpp"
#include "recording_window_host.hpp"

namespace timer_windows_test {
using namespace std::chrono_literals;
using namespace zem;
using namespace zem::companion;
using platform::DisplayInfo;
using zem::test::display;
using zem::test::RecordingHost;

// Checks where the timer window is placed, how the timer and eyes windows react to being opened
// and closed again, and how the alarm repeats. The position test compares plain numbers. The
// window tests use a RecordingHost and clear its calls before the step under test, so only that
// step's effect is seen. The alarm test uses real threads and short delays.
TEST(CompanionTimer, SitsInTheWorkAreasBottomRightCorner) {
  DisplayInfo taskbar_below = display("HDMI-1", 1920, 1080, 1);
  taskbar_below.work_height = 1040;
  DisplayInfo scaled = display("DP-1", 2400, 1350, 1.5);
  DisplayInfo right_of_another = display("DP-2", 1280, 1024, 1);
  right_of_another.x = right_of_another.work_x = 1920;
  // The corner is the work area's size divided by the scale, less 266 across and 130 down. At
  // scale 1.5, 2400 x 1350 becomes 1600 x 900, giving 1334 and 770. With the taskbar, 1040 - 130
  // gives 910.
  struct Case {
    const char* what;
    std::optional<DisplayInfo> primary;
    double x, y;
  } cases[] = {
      {"taskbar takes the bottom 40 pixels", taskbar_below, 1654, 910},
      {"2400 x 1350 at scale 1.5", scaled, 1334, 770},
      {"second display to the right", right_of_another, 1920 + 1280 - 266, 1024 - 130},
      {"no primary display", std::nullopt, 20, 20},
  };
  for (const auto& c : cases) {
    auto [x, y] = timer_position(c.primary);
    EXPECT_DOUBLE_EQ(x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(y, c.y) << c.what;
  }
}

TEST(CompanionTimer, OpenShowsAHiddenTimerWhereItWasAndAFailedQueryBuildsNothing) {
  RecordingHost host;
  host.primary = std::optional<DisplayInfo>(display("HDMI-1", 1920, 1080, 1));
  ASSERT_TRUE(open_timer_window(host));
  const auto& spec = host.windows.at(kTimerLabel).spec;
  EXPECT_EQ(spec.url, "index.html?panel=elvy-timer");
  EXPECT_EQ(spec.title, "ELVY Focus Timer");
  EXPECT_FALSE(spec.focus_on_create);
  EXPECT_DOUBLE_EQ(*spec.x, 1654);
  ASSERT_TRUE(host.hide(kTimerLabel));
  host.calls.clear();
  ASSERT_TRUE(open_timer_window(host));
  // Showing is the only call: the hidden window is neither rebuilt nor moved.
  EXPECT_EQ(host.calls, std::vector<std::string>{"show"});

  // The window has to be gone first, so that opening must build it and ask for the display.
  ASSERT_TRUE(close_companion_window(host, kTimerLabel));
  EXPECT_FALSE(host.has_window(kTimerLabel));
  host.primary = Result<std::optional<DisplayInfo>>(fail("the X server went away"));
  host.calls.clear();
  auto opened = open_timer_window(host);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.message(), "the X server went away");
  EXPECT_TRUE(host.calls.empty());
}

TEST(CompanionEyes, OpenLeavesAnExistingWindowAloneAndCloseDestroysIt) {
  RecordingHost host;
  ASSERT_TRUE(open_eyes_window(host));
  ASSERT_TRUE(host.hide(kEyesLabel));
  EXPECT_TRUE(eyes_window_is_open(host)) << "a hidden eyes window still counts as open";
  host.calls.clear();
  ASSERT_TRUE(open_eyes_window(host));
  // Unlike the timer, a hidden eyes window is not brought back by opening it again.
  EXPECT_TRUE(host.calls.empty()) << "neither shown nor rebuilt";
  ASSERT_TRUE(close_companion_window(host, kEyesLabel));
  EXPECT_FALSE(eyes_window_is_open(host));
  EXPECT_TRUE(close_companion_window(host, kEyesLabel)) << "closing nothing is no error";
  ASSERT_TRUE(open_eyes_window(host));
  EXPECT_EQ(host.windows.at(kEyesLabel).spec.title, "ELVY Eyes");

  RecordingHost broken;
  broken.refuse_create = true;
  auto made = open_eyes_window(broken);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.message(), "no X display") << "the window system's text, no prefix";
}

TEST(CompanionTimer, AlarmReturnsAtOnceAndSoundsThreeTimesApartOffTheCallingThread) {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> plays;
  std::vector<std::thread::id> threads;
  std::atomic<int> done{0};
  const auto started = std::chrono::steady_clock::now();
  // The first argument is a factory that returns the sound to play.
  start_timer_alarm(
      [&] {
        return PlaySound([&] {
          std::lock_guard lock(mu);
          plays.push_back(std::chrono::steady_clock::now());
          threads.push_back(std::this_thread::get_id());
          ++done;
        });
      },
      40ms);
  // The limit is below a single 40 ms gap, so a caller that waited for even the second sound would
  // fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30ms) << "the caller waited for the sounds";
  for (int i = 0; i < 200 && done < 3; ++i) std::this_thread::sleep_for(10ms);
  // Waits longer than one gap, so that a fourth sound would be counted.
  std::this_thread::sleep_for(60ms);
  std::lock_guard lock(mu);
  ASSERT_EQ(plays.size(), 3u);
  // Only the lower bound is checked, since a busy machine can stretch the gaps.
  for (std::size_t i = 1; i < plays.size(); ++i) EXPECT_GE(plays[i] - plays[i - 1], 40ms);
  for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}
}  // namespace timer_windows_test
