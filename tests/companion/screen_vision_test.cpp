/*
 * Checks how a display is chosen, captured, scaled, encoded as JPEG and compared with an earlier
 * capture, without a real screen. The first tests call the pure steps directly on images built in
 * memory. The later ones go through capture_screen and capture_screen_if_changed with a fake
 * capturer whose grab function supplies the image or the error. The motion tests share one
 * MotionMemory between calls, so their order matters: each check is measured against the last
 * frame that was delivered, not the last one captured.
 */
#include "companion/screen_vision.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "core/base64.hpp"

namespace zem::companion {
namespace screen_vision_test {
namespace {

using platform::DisplayMonitor;
using platform::PixelOrder;
using platform::ScreenImage;

// Fills an image with one colour, placing red and blue according to the pixel order, so the same
// arguments mean the same colour in both orders. A zero width or height gives size 0, but at least
// one byte is still allocated.
ScreenImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                  PixelOrder order = PixelOrder::kRgba) {
  ScreenImage img;
  img.width = w;
  img.height = h;
  img.order = order;
  img.size = std::size_t(w) * h * 4;
  img.pixels = std::make_unique<std::uint8_t[]>(img.size ? img.size : 1);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    std::uint8_t* p = &img.pixels[i * 4];
    p[0] = order == PixelOrder::kRgba ? r : b;
    p[1] = g;
    p[2] = order == PixelOrder::kRgba ? b : r;
    p[3] = 255;
  }
  return img;
}

// The view borrows the image's pixels, so the image must outlive it. Callers keep the image in a
// named variable for this reason.
ImageView view_of(const ScreenImage& img) { return {img.pixels.get(), img.width, img.height, img.order}; }

// grab must be set before a capture, since calling an empty std::function throws. A test that
// expects no capture can leave it unset.
class FakeCapturer : public platform::ScreenCapturer {
 public:
  std::vector<DisplayMonitor> displays;
  std::function<Result<ScreenImage>(const DisplayMonitor&)> grab;
  Result<std::vector<DisplayMonitor>> list_displays() override { return displays; }
  Result<ScreenImage> capture(const DisplayMonitor& m) override { return grab(m); }
};

// Reads only the JPEG header, which is enough for the dimensions. It uses EXPECT because the
// ASSERT macros cannot be used in a function that returns a value.
std::pair<int, int> jpeg_size(const std::string& b64) {
  auto bytes = base64_decode(b64);
  EXPECT_TRUE(bytes.ok());
  tjhandle h = tjInitDecompress();
  int w = 0, hh = 0, sub = 0, cs = 0;
  const int rc = tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), &w, &hh,
                                     &sub, &cs);
  tjDestroy(h);
  EXPECT_EQ(rc, 0);
  return {w, hh};
}

// An index past the end falls back just as a missing one does: to the first display marked
// primary, or to the first display if none is. With B and C both primary, index 3 gives B, not the
// last entry.
TEST(ScreenVision, ChoosesTheNamedDisplayElseThePrimaryElseTheFirst) {
  const std::vector<DisplayMonitor> none_primary{{"A"}, {"B"}, {"C"}};
  const std::vector<DisplayMonitor> second_primary{{"A"}, {"B", true}, {"C", true}};
  struct Case {
    const std::vector<DisplayMonitor>* displays;
    std::optional<std::uint64_t> which;
    std::size_t expected;
  } cases[] = {
      {&second_primary, std::nullopt, 1}, {&second_primary, 0, 0}, {&second_primary, 2, 2},
      {&second_primary, 3, 1},            {&second_primary, ~0ull, 1}, {&none_primary, std::nullopt, 0},
      {&none_primary, 7, 0},
  };
  // 999 only marks a missing index in the failure text.
  for (const auto& c : cases)
    EXPECT_EQ(choose_display_index(*c.displays, c.which), c.expected) << (c.which ? *c.which : 999);
}

// The number counts all displays, not just the unnamed ones, so the single unnamed entry in second
// place is "display 2".
TEST(ScreenVision, LabelsUnnamedDisplaysByTheirOneBasedPosition) {
  EXPECT_EQ(display_labels({{"DP-1"}, {""}, {"HDMI-2"}}), (std::vector<std::string>{"DP-1", "display 2", "HDMI-2"}));
}

// Larger captures shrink in proportion: 3440 by 1440 gives 1440 * 1600 / 3440 = 669.8, rounded to
// 670. The longer side may end just below the limit, as 1601 by 900 does at 1599. A side never
// shrinks to nothing, so 100000 by 1 keeps a height of 1, but a side that was already 0 leaves the
// size unscaled.
TEST(ScreenVision, OutputBoxKeepsTheLongerSideWithin1600) {
  struct Case {
    std::uint32_t w, h, ew, eh;
  } cases[] = {
      {3840, 2160, 1600, 900}, {3440, 1440, 1600, 670}, {2160, 3840, 900, 1600}, {1920, 1080, 1600, 900},
      {1601, 900, 1599, 899},  {1600, 1200, 1600, 1200}, {1366, 768, 1366, 768}, {0, 5000, 0, 5000},
      {100000, 1, 1600, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(capture_output_size(c.w, c.h), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h;
}

// A missing threshold means 0.012. Values outside the range are pulled to the nearest end rather
// than refused, so -3 acts as 0 and 7.5 as 1.
TEST(ScreenVision, ThresholdIsClampedIntoZeroToOne) {
  struct Case {
    std::optional<double> given;
    double expected;
  } cases[] = {{std::nullopt, 0.012}, {0.5, 0.5}, {-3, 0}, {0, 0}, {1, 1}, {7.5, 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(effective_motion_threshold(c.given), c.expected);
}

// The sum of byte differences is divided by 255 and by the length, so one byte of 576 going from 0
// to 255 gives 1/576. Both directions are tried because subtracting unsigned bytes could wrap.
// Unequal lengths count as a full change, and so do two empty fingerprints.
TEST(ScreenVision, DifferenceIsTheMeanAbsoluteByteDifference) {
  const std::vector<std::uint8_t> zero(576, 0), full(576, 255), half(576, 0);
  std::vector<std::uint8_t> one_byte = zero;
  one_byte[10] = 255;
  EXPECT_DOUBLE_EQ(fingerprint_difference(zero, zero), 0);
  EXPECT_DOUBLE_EQ(fingerprint_difference(zero, full), 1);
  EXPECT_DOUBLE_EQ(fingerprint_difference(full, zero), 1);
  EXPECT_DOUBLE_EQ(fingerprint_difference(zero, one_byte), 1.0 / 576);
  EXPECT_DOUBLE_EQ(fingerprint_difference(zero, std::vector<std::uint8_t>(575, 0)), 1);
  EXPECT_DOUBLE_EQ(fingerprint_difference({}, {}), 1);
}

// The fingerprint of an image is a fixed function of its pixels: a frame
// kept from before compares with a fresh one only while the same image
// gives the same bytes. The hashes are of the fingerprints this program has
// always made of these patterns (whole-frame sizes, odd sizes, sources
// smaller than the fingerprint, a gradient and noise, either pixel order).
TEST(ScreenVision, FingerprintOfAnImageStaysTheSame) {
  enum Pattern { kGradient, kNoise };
  constexpr auto kRgba = PixelOrder::kRgba;
  constexpr auto kBgra = PixelOrder::kBgra;
  struct Row {
    std::uint32_t width, height;
    PixelOrder order;
    Pattern pattern;
    std::uint64_t fnv1a;
  } rows[] = {
      {1920, 1080, kRgba, kGradient, 0xea358ba91b1bb852ull},
      {1920, 1080, kRgba, kNoise, 0xc3c0db132cccaf2aull},
      {1920, 1080, kBgra, kGradient, 0xf96db551259c68f7ull},
      {1920, 1080, kBgra, kNoise, 0xed184f4cb3b5f052ull},
      {3840, 2160, kRgba, kGradient, 0xdc7af9b1d1bdfd2aull},
      {3840, 2160, kRgba, kNoise, 0x89143fb409002e3full},
      {3840, 2160, kBgra, kGradient, 0x6d74622a31c7a555ull},
      {3840, 2160, kBgra, kNoise, 0x08fc92c64ca4ae07ull},
      {1366, 768, kRgba, kGradient, 0xe0378c67dc27653cull},
      {1366, 768, kRgba, kNoise, 0x4cdd75cb48280e77ull},
      {1366, 768, kBgra, kGradient, 0xf71e6dfb13ff23b3ull},
      {1366, 768, kBgra, kNoise, 0x2a70e004ac67e10eull},
      {33, 17, kRgba, kGradient, 0x37669c48d74408a0ull},
      {33, 17, kRgba, kNoise, 0x4fc9658bb230636aull},
      {33, 17, kBgra, kGradient, 0x3e067f09228bc3fbull},
      {33, 17, kBgra, kNoise, 0xedd93c86577a5768ull},
      {5, 3, kRgba, kGradient, 0x6cfcaffa35ad8eb0ull},
      {5, 3, kRgba, kNoise, 0x4769e4b34801b3aeull},
      {5, 3, kBgra, kGradient, 0xff03a399197847dcull},
      {5, 3, kBgra, kNoise, 0x0b4139e1c40cf1c8ull},
      {1, 1, kRgba, kGradient, 0x86add49025cea0c3ull},
      {1, 1, kRgba, kNoise, 0x0dcdd39037b88ac3ull},
      {1, 1, kBgra, kGradient, 0xf8f3f381f240c8c3ull},
      {1, 1, kBgra, kNoise, 0x6c6856bb7690e443ull},
      {1023, 1, kRgba, kGradient, 0x8d8ac93a844c7e2bull},
      {1023, 1, kRgba, kNoise, 0x2d5957f7a2da5ac7ull},
      {1023, 1, kBgra, kGradient, 0x7de94ccc847a4ccbull},
      {1023, 1, kBgra, kNoise, 0x46777a83d87df0ffull},
      {2, 2000, kRgba, kGradient, 0xcb2152b4e82c68bbull},
      {2, 2000, kRgba, kNoise, 0xf90150ee986933ccull},
      {2, 2000, kBgra, kGradient, 0xf4f562694e375bbcull},
      {2, 2000, kBgra, kNoise, 0xb21f6463a2603aa2ull},
  };
  // The stored row values hold only for this exact start value and multiplier; changing either
  // means computing the whole table again. Each byte is mixed in before the multiplication, so the
  // order of the bytes counts too. Unsigned overflow wraps, as intended here.
  auto hash = [](const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (auto b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  };
  for (const auto& row : rows) {
    std::vector<std::uint8_t> pixels(std::size_t(row.width) * row.height * 4);
    for (std::uint32_t y = 0; y < row.height; ++y)
      for (std::uint32_t x = 0; x < row.width; ++x)
        for (std::uint32_t c = 0; c < 4; ++c) {
          // The noise comes from the byte's own index, mixed by shifts and a multiplication that
          // wrap at 32 bits, so it needs no random generator and is the same on each run. The
          // largest frame has 33,177,600 bytes, so the index itself fits.
          std::uint32_t n = (y * row.width + x) * 4 + c;
          n ^= n << 13;
          n ^= n >> 17;
          n ^= n << 5;
          n *= 2654435761u;
          // The gradient depends on the channel: the first pixel is 0, 29, 58, 87. At x = 64, y =
          // 0 the checker term joins in, and 448 + 90 = 538 is cut to 26. Both orders receive
          // identical bytes, so a BGRA row differs from its RGBA twin only in which bytes count as
          // red and blue.
          pixels[(std::size_t(y) * row.width + x) * 4 + c] =
              row.pattern == kNoise ? std::uint8_t(n >> 24)
                                    : std::uint8_t((x * 7 + y * 13 + c * 29 + (x * y) % 251 + ((x / 64 + y / 64) % 2) * 90) & 255);
        }
    const auto fp = capture_fingerprint({pixels.data(), row.width, row.height, row.order});
    EXPECT_EQ(fp.size(), 576u);
    EXPECT_EQ(hash(fp), row.fnv1a) << row.width << "x" << row.height << (row.order == kBgra ? " BGRA" : " RGBA")
                                   << (row.pattern == kNoise ? " noise" : " gradient");
  }
}

// The greys are 255 times the weights 0.2126, 0.7152 and 0.0722, giving about 54, 182 and 18. Pure
// red read in the wrong order would come out as 18 instead of 54, which the tolerance of 1 does
// not hide.
TEST(ScreenVision, FingerprintUsesRec709WeightsInEitherPixelOrder) {
  struct Case {
    std::uint8_t r, g, b;
    int grey;
  } cases[] = {{255, 0, 0, 54}, {0, 255, 0, 182}, {0, 0, 255, 18}, {255, 255, 255, 255}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    for (PixelOrder order : {PixelOrder::kRgba, PixelOrder::kBgra}) {
      auto img = solid(64, 36, c.r, c.g, c.b, order);
      auto fp = capture_fingerprint(view_of(img));
      ASSERT_EQ(fp.size(), 576u);
      // The first and last bytes are checked so that both ends of the image are covered.
      EXPECT_NEAR(fp[0], c.grey, 1);
      EXPECT_NEAR(fp[575], c.grey, 1);
    }
  }
}

// Every source pixel weighs in: a single changed column of a full-HD frame
// moves the fingerprint by what its share of the area says, wherever it is.
TEST(ScreenVision, OnePixelColumnReachesTheFingerprintWherever) {
  // Turning one black column white changes 1/1920 of the area by the full range, so the mean
  // difference should be near 1/1920. A fingerprint that sampled only some pixels would give 0 for
  // the columns it skipped.
  auto base = solid(1920, 1080, 0, 0, 0);
  const auto before = capture_fingerprint(view_of(base));
  for (std::uint32_t column : {0u, 1u, 29u, 30u, 59u, 60u, 961u, 1919u}) {
    auto img = solid(1920, 1080, 0, 0, 0);
    // Only three of the four bytes are set; the fourth is already 255 from solid.
    for (std::uint32_t y = 0; y < 1080; ++y) std::memset(&img.pixels[(std::size_t(y) * 1920 + column) * 4], 255, 3);
    const double d = fingerprint_difference(before, capture_fingerprint(view_of(img)));
    // About the column's share of the frame, 1/1920: the grey bytes round,
    // and the outermost columns weigh less in their edge cell.
    EXPECT_GT(d, 0.4 / 1920) << column;
    EXPECT_LT(d, 1.6 / 1920) << column;
  }
}

// The width and height in the record must match the JPEG itself, so both are compared with
// capture_output_size. The 1 by 1 case shows that the smallest image can be encoded.
TEST(ScreenVision, EncodedCaptureHasTheOutputSizeAndLabel) {
  for (auto [w, h] : {std::pair{1920u, 1080u}, {1366u, 768u}, {1u, 1u}}) {
    auto img = solid(w, h, 10, 200, 30, PixelOrder::kBgra);
    auto record = encode_capture(view_of(img), "DP-1");
    ASSERT_TRUE(record.ok()) << record.message();
    const auto [ew, eh] = capture_output_size(w, h);
    EXPECT_EQ((*record)["width"], ew);
    EXPECT_EQ((*record)["height"], eh);
    EXPECT_EQ(jpeg_size((*record)["base64"].get<std::string>()), std::make_pair(int(ew), int(eh)));
    // The keys are compared in the order they come out, so this depends on Json keeping insertion
    // order; a sorted object would put "height" second.
    std::vector<std::string> keys;
    for (auto& [k, v] : record->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"base64", "mimeType", "width", "height", "source"}));
    EXPECT_EQ((*record)["mimeType"], "image/jpeg");
    EXPECT_EQ((*record)["source"], "DP-1");
  }
}

// The source is BGRA and is decoded as RGB, so swapped channels would show 90 where 200 belongs.
// JPEG is lossy, hence the tolerance of 4. The image has one flat colour, so its first pixel is
// enough.
TEST(ScreenVision, ResizedColoursSurviveTheEncoder) {
  auto img = solid(3840, 2160, 200, 40, 90, PixelOrder::kBgra);
  auto encoded = encode_jpeg(view_of(img));
  ASSERT_TRUE(encoded.ok());
  tjhandle h = tjInitDecompress();
  // The buffer fits the scaled size, 1600 by 900 with three bytes a pixel. The pitch of 0 passed
  // below means rows without padding.
  std::vector<unsigned char> rgb(1600 * 900 * 3);
  ASSERT_EQ(tjDecompress2(h, reinterpret_cast<const unsigned char*>(encoded->jpeg.data()), encoded->jpeg.size(),
                          rgb.data(), 1600, 0, 900, TJPF_RGB, 0),
            0);
  tjDestroy(h);
  EXPECT_NEAR(rgb[0], 200, 4);
  EXPECT_NEAR(rgb[1], 40, 4);
  EXPECT_NEAR(rgb[2], 90, 4);
}

TEST(ScreenVision, CaptureErrorsCarryTheirMessages) {
  // No grab function is set, so this also shows that nothing is captured when the display list is
  // empty.
  FakeCapturer empty;
  EXPECT_EQ(capture_screen(empty, std::nullopt).message(), "This computer reports no display to capture.");

  FakeCapturer refusing;
  refusing.displays = {{"X"}};
  refusing.grab = [](const DisplayMonitor&) -> Result<ScreenImage> { return fail("BadMatch"); };
  EXPECT_EQ(capture_screen(refusing, std::nullopt).message(), "Could not capture the screen: BadMatch");

  // A 10 by 10 image needs 400 bytes and this one claims 399. The size must be checked before any
  // pixel is read.
  FakeCapturer short_buffer;
  short_buffer.displays = {{"X"}};
  short_buffer.grab = [](const DisplayMonitor&) -> Result<ScreenImage> {
    auto img = solid(10, 10, 0, 0, 0);
    img.size -= 1;
    return img;
  };
  EXPECT_EQ(capture_screen(short_buffer, std::nullopt).message(), "The screen capture came back malformed.");

  // The dimensions claim far more bytes than 64 bits can count, while the buffer holds 4. The size
  // check must therefore not rely on a plain product that could wrap.
  FakeCapturer overflowing;
  overflowing.displays = {{"X"}};
  overflowing.grab = [](const DisplayMonitor&) -> Result<ScreenImage> {
    auto img = solid(1, 1, 0, 0, 0);
    img.width = img.height = 0xFFFFFFFFu;
    return img;
  };
  EXPECT_EQ(capture_screen(overflowing, std::nullopt).message(), "The screen capture came back malformed.");

  // Capturing and listing the labels fail with the same prefix when the displays cannot be listed.
  struct Lister : FakeCapturer {
    Result<std::vector<DisplayMonitor>> list_displays() override { return fail("cannot open the X display \":9\""); }
  } unlisted;
  EXPECT_EQ(capture_screen(unlisted, std::nullopt).message(),
            "Could not list the displays: cannot open the X display \":9\"");
  EXPECT_EQ(list_display_labels(unlisted).message(), "Could not list the displays: cannot open the X display \":9\"");
}

// The motion check against a screen the test paints.
struct MotionFixture : ::testing::Test {
  FakeCapturer capturer;
  // Holds the fingerprint of the last delivered frame between the checks of one test. Each test
  // gets a new fixture and so starts with none.
  MotionMemory memory;
  std::uint8_t grey = 0;
  std::uint32_t width = 320, height = 180;
  std::vector<std::string> grabbed;
  void SetUp() override {
    // The primary display is second and unnamed, so an empty string in grabbed means the primary
    // was captured and "left" means index 0.
    capturer.displays = {{"left"}, {"", true}};
    // The function captures this and reads the fields at each call, so a test changes the next
    // capture by assigning grey, width or height.
    capturer.grab = [this](const DisplayMonitor& m) -> Result<ScreenImage> {
      grabbed.push_back(m.name);
      return solid(width, height, grey, grey, grey);
    };
  }
  // Returns true when a frame was delivered; a null result means no change worth reporting. An
  // error fails the test and returns false. The threshold comes first here, but second to last and
  // last are swapped in the call below: which, then threshold.
  bool check(std::optional<double> threshold = std::nullopt, std::optional<std::uint64_t> which = std::nullopt) {
    auto r = capture_screen_if_changed(capturer, memory, which, threshold);
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() && !r->is_null();
  }
};

// With nothing remembered, any capture counts as a change, and clear() brings that state back. The
// unchanged check in the middle still captures, hence three entries in grabbed.
TEST_F(MotionFixture, FirstCheckAndFirstAfterResetReportAChange) {
  EXPECT_TRUE(check());
  EXPECT_FALSE(check());
  memory.clear();
  EXPECT_TRUE(check());
  EXPECT_EQ(grabbed, (std::vector<std::string>{"", "", ""}));  // the primary display
}

// The steps build on each other. Grey 3 is not delivered, so the next step compares 7 with 0,
// about 0.027. Thresholds of 0 and -1 report even an unchanged screen. From 7 to 9 the difference
// equals 2/255 and counts; from 9 to 10 it does not. The last step goes from 9 to 255, which is
// 246/255, below the clamped threshold of 1.
TEST_F(MotionFixture, ChangeAtOrAboveTheThresholdIsReported) {
  // Grey steps of 3 are 3/255 = 0.0118 below 0.012; 4 are 0.0157 above it.
  struct Step {
    int delta;
    std::optional<double> threshold;
    bool changed;
  } steps[] = {
      {0, std::nullopt, false}, {3, std::nullopt, false}, {4, std::nullopt, true}, {0, 0.0, true},
      {0, -1.0, true},          {2, 2.0 / 255, true},      {1, 2.0 / 255, false},  {245, 5.0, false},
  };
  ASSERT_TRUE(check());
  for (const auto& s : steps) {
    grey = static_cast<std::uint8_t>(grey + s.delta);
    EXPECT_EQ(check(s.threshold), s.changed) << "delta " << s.delta;
  }
}

TEST_F(MotionFixture, DriftAccumulatesAgainstTheLastDeliveredFrame) {
  ASSERT_TRUE(check());
  grey = 2;
  // A check that reports nothing must leave the memory alone. If it stored grey 2, the next step
  // would measure only 2/255 and slow drift would never be reported.
  EXPECT_FALSE(check());
  grey = 4;  // 4/255 from the delivered frame though only 2 from the last look
  EXPECT_TRUE(check());
}

// The threshold 9.0 is clamped to 1, and black to white is a difference of exactly 1. The
// comparison must include equality for this to be reported.
TEST_F(MotionFixture, EveryByteChangedBy255CountsAtThresholdAboveOne) {
  grey = 0;
  ASSERT_TRUE(check());
  grey = 255;
  EXPECT_TRUE(check(9.0));
}

// The new fingerprint may be kept only after the encoding has succeeded; storing it earlier would
// lose the change for the caller. The failing call is made directly because check() treats an
// error as a test failure.
TEST_F(MotionFixture, AFailedEncodeDoesNotSwallowTheChange) {
  ASSERT_TRUE(check());
  grey = 200;
  height = 0;  // an empty capture: nothing to encode
  auto r = capture_screen_if_changed(capturer, memory, std::nullopt, std::nullopt);
  EXPECT_EQ(r.message(), "Could not encode the screen capture: the capture is empty");
  height = 180;
  EXPECT_TRUE(check());  // still measured against the last delivered frame
}

// Comparing with the memory and storing the new fingerprint must happen as one step. Otherwise
// both threads could see the old state and deliver the same frame twice.
TEST_F(MotionFixture, OfTwoRacingChecksOfOneChangeOnlyOneDeliversIt) {
  // Both checks hold their capture of the changed screen before either
  // compares it.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  capturer.grab = [&](const DisplayMonitor&) -> Result<ScreenImage> {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // The first thread waits until the second arrives and makes the count even. Both are joined
    // before the next round, so the count starts each round even.
    cv.wait(lock, [&] { return arrived % 2 == 0; });
    return solid(1920, 1080, 90, 90, 90);
  };
  for (int round = 0; round < 5; ++round) {
    // Forgetting the last frame makes the first comparison a change; the other thread then finds
    // an identical fingerprint and gets null.
    memory.clear();
    std::atomic<int> delivered{0};
    auto one = [&] {
      auto r = capture_screen_if_changed(capturer, memory, std::nullopt, std::nullopt);
      if (r.ok() && !r->is_null()) ++delivered;
    };
    std::thread a(one), b(one);
    a.join();
    b.join();
    EXPECT_EQ(delivered.load(), 1) << "round " << round;
  }
}

// The memory is not kept per display. The second display shows the same grey as the first, so it
// is captured but not reported; a display with a different picture would count as a change.
TEST_F(MotionFixture, DisplaysShareOneFingerprint) {
  ASSERT_TRUE(check(std::nullopt, 0));
  EXPECT_FALSE(check(std::nullopt, 1));
  EXPECT_EQ(grabbed, (std::vector<std::string>{"left", ""}));
}

}  // namespace
}  // namespace screen_vision_test
}  // namespace zem::companion
