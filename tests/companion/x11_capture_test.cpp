// Real captures of a private X server with a drawn test pattern.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>

#include "companion/overlay_display.hpp"
#include "companion/screen_vision.hpp"
#include "companion/xvfb_screen.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "platform/x11_capture/x11_screen_capturer.hpp"
#include "support/test_env.hpp"

namespace zem::companion {
namespace x11_capture_test {
namespace {

using platform::DisplayMonitor;
using platform::x11::X11CaptureOptions;
using platform::x11::X11ScreenCapturer;

// A 3840 x 1080 root: one wide RandR monitor, or two 1080p halves when the
// monitor source says so.
class X11Capture : public ::testing::Test {
 protected:
  // One server serves the whole suite, because starting one for each test would be slow. A failed
  // start is not reported here but by the check in SetUp, which then fails each test with the
  // reason.
  static void SetUpTestSuite() { screen_ = new test::XvfbScreen(3840, 1080); }
  static void TearDownTestSuite() {
    delete screen_;
    screen_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(screen_->ok()) << screen_->failure();
    // The server outlives the single test, and so does what was drawn on it. Each test begins on a
    // black screen.
    screen_->fill(0, 0, 3840, 1080, 0x000000);
  }
  // The primary monitor is deliberately the second entry, so code that simply takes the first one
  // is caught.
  static std::vector<DisplayMonitor> halves() {
    return {{"LEFT-1", false, 0, 0, 1920, 1080}, {"RIGHT-1", true, 1920, 0, 1920, 1080}};
  }
  // The real server has a single monitor, so the two halves are supplied through the monitor
  // source while the pixels still come from the server. The flag chooses between shared memory and
  // plain copies.
  X11ScreenCapturer split(bool shm = true) {
    X11CaptureOptions o;
    o.display_name = screen_->name();
    o.monitors = [] { return Result<std::vector<DisplayMonitor>>(halves()); };
    o.use_shared_memory = shm;
    return X11ScreenCapturer(std::move(o));
  }
  static test::XvfbScreen* screen_;
};
test::XvfbScreen* X11Capture::screen_ = nullptr;

// The view borrows the pixels, so the image has to outlive it.
ImageView view_of(const platform::ScreenImage& img) { return {img.pixels.get(), img.width, img.height, img.order}; }

// Rows follow each other without padding, 4 bytes a pixel: in a 1920 wide image pixel (5, 7)
// starts at byte (7 * 1920 + 5) * 4 = 53780. The coordinates are not checked and must lie inside
// the image.
std::array<std::uint8_t, 3> rgb_at(const platform::ScreenImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 4];
  if (img.order == platform::PixelOrder::kBgra) return {p[2], p[1], p[0]};
  return {p[0], p[1], p[2]};
}

// With no monitor source given, the list comes from the server itself, which reports the whole
// root as one monitor.
TEST_F(X11Capture, RandRListsTheServersMonitor) {
  X11CaptureOptions o;
  o.display_name = screen_->name();
  X11ScreenCapturer capturer(o);
  auto displays = capturer.list_displays();
  ASSERT_TRUE(displays.ok()) << displays.message();
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ((*displays)[0].width, 3840u);
  EXPECT_EQ((*displays)[0].height, 1080u);
  EXPECT_FALSE((*displays)[0].name.empty());
}

TEST_F(X11Capture, SharedMemoryAndPlainCopiesSeeTheSamePixels) {
  // The square covers x 2020 to 2029 of the root, which is 100 to 109 on the right monitor. Pixel
  // 105 must therefore be coloured and 99 black; a capture that ignored the monitor's offset would
  // miss it.
  screen_->fill(1920 + 100, 50, 10, 10, 0x20A0F0);
  screen_->fill(5, 7, 1, 1, 0xFF0000);
  for (bool shm : {true, false}) {
    auto capturer = split(shm);
    auto left = capturer.capture(halves()[0]);
    auto right = capturer.capture(halves()[1]);
    ASSERT_TRUE(left.ok() && right.ok());
    // Without this check a silent fallback from one method to the other would let both rounds test
    // the same path.
    EXPECT_EQ(capturer.last_capture_used_shared_memory(), shm);
    EXPECT_EQ(left->width, 1920u);
    EXPECT_EQ(left->height, 1080u);
    EXPECT_EQ(rgb_at(*left, 5, 7), (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(rgb_at(*left, 6, 7), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(rgb_at(*right, 105, 55), (std::array<std::uint8_t, 3>{0x20, 0xA0, 0xF0}));
    EXPECT_EQ(rgb_at(*right, 99, 55), (std::array<std::uint8_t, 3>{0, 0, 0}));
    // Read in place, the same pixels in the same layout.
    for (const auto* copy : {&*left, &*right}) {
      // Starts as false so that a callback that is never called also fails the test. The
      // comparison is made inside the callback, where the pixels are lent out.
      bool same = false;
      auto read = capturer.read_pixels(copy == &*left ? halves()[0] : halves()[1], [&](const platform::ScreenPixels& p) {
        same = p.width == copy->width && p.height == copy->height && p.order == copy->order &&
               p.size == copy->size && std::memcmp(p.data, copy->pixels.get(), p.size) == 0;
      });
      ASSERT_TRUE(read.ok()) << read.message();
      EXPECT_TRUE(same) << (shm ? "shared memory" : "plain copy");
      EXPECT_EQ(capturer.last_capture_used_shared_memory(), shm);
    }
  }
}

// The fingerprint has 576 values, 32 columns by 18 rows, stored row by row. On a 1920 x 1080
// monitor a cell covers 60 x 60 pixels, so the grey area fills columns 0 to 15; index 31 ends the
// first row and 17 * 32 + 31 = 575 is the very last cell.
TEST_F(X11Capture, TwoMonitorsOfOneRootHaveTheirOwnFingerprints) {
  screen_->fill(1920, 0, 1920, 1080, 0xFFFFFF);  // right half white
  screen_->fill(0, 0, 960, 1080, 0x808080);      // left quarter grey
  auto capturer = split();
  auto left = capturer.capture(halves()[0]);
  auto right = capturer.capture(halves()[1]);
  ASSERT_TRUE(left.ok() && right.ok());
  const auto fl = capture_fingerprint(view_of(*left));
  const auto fr = capture_fingerprint(view_of(*right));
  // Every cell is pure white, so nothing of the left monitor has leaked into this one.
  EXPECT_EQ(fr, std::vector<std::uint8_t>(576, 255));
  EXPECT_NEAR(fl[0], 128, 1);       // top left of the left monitor: grey
  EXPECT_EQ(fl[31], 0);             // its top right: black
  EXPECT_EQ(fl[17 * 32 + 31], 0);
}

TEST_F(X11Capture, MotionCheckOnARealFullHdMonitor) {
  auto capturer = split();
  MotionMemory memory;
  // True means that a picture was delivered, false that the call succeeded with null because too
  // little had changed. No threshold means the default one.
  auto check = [&](std::optional<double> threshold) {
    auto r = capture_screen_if_changed(capturer, memory, 0, threshold);
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() && !r->is_null();
  };
  // The memory is still empty, so the first frame is delivered without any comparison.
  ASSERT_TRUE(check(std::nullopt));
  EXPECT_FALSE(check(std::nullopt));  // nothing drawn
  // One pixel column: it reaches the fingerprint (a threshold just under its
  // share of the frame sees it) but stays under the default threshold.
  screen_->fill(777, 0, 1, 1080, 0xFFFFFF);
  EXPECT_FALSE(check(std::nullopt));
  // The column is 1/1920 of the frame, about 0.00052. It is found here although the call before
  // has already seen it, so a frame that is held back does not replace the baseline.
  EXPECT_TRUE(check(0.0004));
  EXPECT_FALSE(check(0.0004));  // the delivered frame is the new baseline
  // A 24-column band (1/80 of the width) is over the default threshold.
  screen_->fill(1200, 0, 24, 1080, 0xFFFFFF);
  EXPECT_TRUE(check(std::nullopt));
  EXPECT_FALSE(check(std::nullopt));
}

// The overlay and an unnamed capture have to agree on the monitor, or the overlay would be laid
// over a different screen from the one captured. Both must take the primary one, the second in the
// list.
TEST_F(X11Capture, OverlayDisplayIsTheOneACaptureWithoutANameTakes) {
  screen_->fill(1920, 0, 1920, 1080, 0xFFFFFF);  // the primary (right) half white
  auto capturer = split();
  auto info = overlay_display_info(capturer, nullptr);
  ASSERT_TRUE(info) << info.message();
  EXPECT_EQ(*info, Json::parse(R"({"width":1920,"height":1080,"x":1920,"y":0,"scaleFactor":1.0})"));
  auto chosen = capture_chosen_display(capturer, std::nullopt);
  ASSERT_TRUE(chosen) << chosen.message();
  EXPECT_EQ(chosen->label, "RIGHT-1");
  EXPECT_EQ(rgb_at(chosen->image, 10, 10), (std::array<std::uint8_t, 3>{255, 255, 255}));

  // An empty list and a failed query are different errors: the second passes on the reason it was
  // given.
  struct Case {
    Result<std::vector<DisplayMonitor>> monitors;
    const char* error;
  } cases[] = {
      {std::vector<DisplayMonitor>{}, "No monitor detected"},
      {Result<std::vector<DisplayMonitor>>(fail("the X server refused RandR")),
       "Could not read monitors: the X server refused RandR"},
  };
  for (auto& c : cases) {
    X11CaptureOptions o;
    o.display_name = screen_->name();
    o.monitors = [m = c.monitors] { return m; };
    X11ScreenCapturer broken(std::move(o));
    auto r = overlay_display_info(broken, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), c.error);
  }
}

// Runs the commands through the app in separate processes, which find the server by DISPLAY alone.
// They know nothing of the two halves and see one monitor 3840 wide.
TEST_F(X11Capture, AppCommandsCaptureTheScreen) {
  screen_->fill(0, 0, 1920, 1080, 0x3060C0);
  test::TempDir dir;
  auto env = test::isolated_env(dir.path());
  env["DISPLAY"] = screen_->name();
  auto run = [&](const std::string& cmd, const std::string& args) {
    auto out = test::run_program({test::cli_path().string(), "invoke", cmd, args}, env);
    auto lines = test::split_lines(out.out);
    EXPECT_FALSE(lines.empty()) << out.err;
    return lines.empty() ? Json() : Json::parse(lines.back());
  };
  auto listed = run("elvy_list_displays", "{}");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["value"].size(), 1u);
  auto shot = run("elvy_capture_screen", R"({"which": null})");
  ASSERT_EQ(shot["ok"], true) << shot.dump();
  // The picture is scaled down with its proportions kept: 3840 to 1600 is a factor of 5/12, and
  // 1080 * 5/12 = 450.
  EXPECT_EQ(shot["value"]["width"], 1600);
  EXPECT_EQ(shot["value"]["height"], 450);
  EXPECT_EQ(shot["value"]["source"], listed["value"][0]);
  // A display index has to be a whole number from 0 up; a negative or fractional one is refused
  // instead of being rounded.
  EXPECT_EQ(run("elvy_capture_screen", R"({"which": -1})")["ok"], false);
  EXPECT_EQ(run("elvy_capture_screen", R"({"which": 0.5})")["ok"], false);

  auto changed = run("elvy_capture_screen_if_changed", R"({"threshold": 0.5})");
  EXPECT_EQ(changed["ok"], true);
  EXPECT_TRUE(changed["value"].is_object());  // a fresh process: nothing stored
  auto preview = run("screenshot_preview", R"({"addWatermark": true})");
  EXPECT_EQ(preview["error"],
            "Preview screenshot capture is not available from the backend yet. Use the preview share action or "
            "browser capture.");
  // An argument of the wrong type must be reported as such, before the command gets to its usual
  // answer.
  EXPECT_NE(run("screenshot_preview", R"({"addWatermark": "yes"})")["error"], preview["error"]);
  EXPECT_EQ(run("elvy_reset_screen_motion", "{}")["ok"], true);

  // The run helper holds env by reference, so the calls after this one start without a display.
  env.erase("DISPLAY");
  auto headless = run("elvy_capture_screen", "{}");
  EXPECT_EQ(headless["error"],
            "Could not list the displays: no X display to read (DISPLAY is not set; screen capture needs an X11 "
            "session)");
}

}  // namespace
}  // namespace x11_capture_test
}  // namespace zem::companion
