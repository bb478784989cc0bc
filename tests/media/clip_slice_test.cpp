// Cutting a clip out of a real generated video: each shape's crop and the
// asked length as ffprobe reads them, the clips folder in the Videos
// folder, names that never overwrite, a file name full of shell characters
// that stays a file name, a cancel, and the commands through the harness.
#include "media/creator_clip_slice.hpp"

#include <gtest/gtest.h>

#include "media/creator_ffmpeg.hpp"
#include "media/media_fixture.hpp"

namespace zem {
namespace clip_slice_test {
namespace {

namespace fs = std::filesystem;
using namespace zem::media;
using test::TempDir;

// Each slice_clip call in these tests is given this same limit as its last argument.
constexpr auto kProbeLimit = std::chrono::seconds(30);

// Each test gets its own fixture object, so the temporary folder, the render state and the source
// video are made anew. A cancel mark left in state_ by one test cannot reach the next.
class ClipSlice : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_ = test::folders_under(dir_.path());
    // make_clip writes into this folder, so it has to exist first. It also serves as the working
    // directory of the shell-name test.
    fs::create_directories(dir_ / "in");
    // Quotes, a dollar sign, a back-tick, a semicolon and blanks: a shell
    // would run part of this name.
    source_ = test::make_clip(dir_ / "in" / "my \"trip\" $(touch pwned); `id`.mp4", "10", "320x180");
  }
  // The render id is the same for each request built here, so a cancel under that id hits
  // whichever slice runs next with this state.
  ClipSliceRequest request(double start, double length, std::string shape) {
    return {test::kRenderId, source_.string(), start, length, std::move(shape)};
  }

  // Declared first, so it is built before the other members and destroyed after them.
  TempDir dir_;
  Folders folders_;
  FfmpegState state_;
  fs::path source_;
};

// The source is 320x180, so each crop keeps the full height of 180 and narrows the width to fit.
// 4:5 gives 180 * 4 / 5 = 144. 9:16 gives 101.25, and the expected width is the even number 100
// below it.
TEST_F(ClipSlice, EachShapeIsCroppedAndCutToTheAskedLength) {
  struct Case {
    const char* shape;
    int width, height;
  } cases[] = {{"9:16", 100, 180}, {"1:1", 180, 180}, {"4:5", 144, 180}, {"16:9", 320, 180}};
  // Start, length, source and state stay the same through the loop, so only the shape can explain
  // a difference between rows.
  for (const auto& c : cases) {
    auto made = slice_clip(folders_, state_, request(2, 4, c.shape), kProbeLimit);
    ASSERT_TRUE(made.ok()) << c.shape << ": " << made.message();
    EXPECT_EQ((*made)["success"], true);
    const fs::path out = (*made)["outputPath"].get<std::string>();
    EXPECT_EQ(out.parent_path(), dir_ / "videos" / "Zemora" / "clips") << out;
    auto p = test::probe(out);
    EXPECT_EQ(p.video.value("codec_name", ""), "h264") << c.shape;
    EXPECT_EQ(p.video.value("width", 0), c.width) << c.shape;
    EXPECT_EQ(p.video.value("height", 0), c.height) << c.shape;
    EXPECT_EQ(p.audio.value("codec_name", ""), "aac") << c.shape;
    EXPECT_NEAR(p.duration, 4.0, 0.1) << c.shape;
    // This tolerance is much tighter than the 0.1 s allowed against the asked length. The reply
    // has to agree with the finished file, so echoing the requested 4 seconds is not enough when
    // the file runs slightly longer or shorter.
    EXPECT_NEAR((*made)["durationSeconds"].get<double>(), p.duration, 0.001);
    EXPECT_EQ((*made)["width"], c.width);
  }
}

// In the output name each blank, quote and shell character of the source name becomes one
// underscore: the quote, blank, dollar sign and bracket after "trip" give four. The start is
// written in whole seconds, so 0 and 0.5 both give "0s", and the second cut needs the "-2" suffix.
TEST_F(ClipSlice, AShellLikeFileNameStaysAFileNameAndNamesNeverCollide) {
  const fs::path cwd = fs::current_path();
  // A touch started by a shell would create its file in the working directory, so the test moves
  // to a folder it can inspect afterwards.
  fs::current_path(dir_ / "in");
  auto first = slice_clip(folders_, state_, request(0, 3, "9:16"), kProbeLimit);
  auto second = slice_clip(folders_, state_, request(0.5, 3, "9:16"), kProbeLimit);
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // which could leave the test early and strand later tests in the temporary folder.
  fs::current_path(cwd);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_TRUE(second.ok()) << second.message();
  const fs::path a = (*first)["outputPath"].get<std::string>(), b = (*second)["outputPath"].get<std::string>();
  EXPECT_EQ(a.filename(), "my__trip____touch_pwned____id_-0s-9x16.mp4");
  EXPECT_EQ(b.filename(), "my__trip____touch_pwned____id_-0s-9x16-2.mp4");
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  // Nothing of the name ran.
  EXPECT_FALSE(fs::exists(dir_ / "in" / "pwned"));
  EXPECT_FALSE(fs::exists(cwd / "pwned"));
  EXPECT_TRUE(fs::exists(source_));
}

// The rows refuse a relative path, a folder in place of a file, an unknown shape, and bad starts,
// lengths and ids. The last row is well formed, but its start of 30 s lies beyond the 10 s source.
TEST_F(ClipSlice, RefusalsAndCancelLeaveNoFile) {
  struct Case {
    ClipSliceRequest req;
    std::string error;
  } cases[] = {
      {{test::kRenderId, "in/relative.mp4", 0, 3, "9:16"}, "There is no video at in/relative.mp4"},
      {{test::kRenderId, (dir_ / "in").string(), 0, 3, "9:16"}, "There is no video at " + (dir_ / "in").string()},
      {request(0, 3, "3:2"), kUnknownClipShape},
      {request(-1, 3, "9:16"), kBadClipStart},
      {request(0, 0, "9:16"), kBadClipLength},
      {request(0, 601, "9:16"), kBadClipLength},
      {{"not-an-id", source_.string(), 0, 3, "9:16"}, "Invalid render identifier."},
      {request(30, 3, "9:16"), "The clip came out empty: its start lies at or past the end of the video."},
  };
  for (const auto& c : cases) {
    auto r = slice_clip(folders_, state_, c.req, kProbeLimit);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.message(), c.error);
  }
  // No render is running here, so the cancel only leaves a mark for the id, which the next slice
  // finds. It has to come after the loop, because most rows use the same id and would meet the
  // mark. A cancelled slice is an ok result with success false, not an error.
  ASSERT_TRUE(cancel_render(state_, test::kRenderId).ok());
  auto cancelled = slice_clip(folders_, state_, request(0, 3, "1:1"), kProbeLimit);
  ASSERT_TRUE(cancelled.ok()) << cancelled.message();
  EXPECT_EQ((*cancelled)["cancelled"], true);
  EXPECT_EQ((*cancelled)["success"], false);
  const fs::path clips = dir_ / "videos" / "Zemora" / "clips";
  // Checking existence first matters because is_empty throws on a missing folder. The check covers
  // the refused rows as well as the cancelled cut.
  EXPECT_TRUE(!fs::exists(clips) || fs::is_empty(clips));
}

TEST_F(ClipSlice, CommandsThroughTheHarness) {
  auto env = test::isolated_env(dir_ / "cli");
  // Only the last output line is parsed, since that is where the answer stands. Text that is not
  // JSON gives a discarded value instead of an exception.
  auto invoke = [&](const std::string& command, const Json& args) {
    auto out = test::run_program({test::cli_path().string(), "invoke", command, args.dump()}, env);
    return Json::parse(test::split_lines(out.out).back(), nullptr, false);
  };
  auto probed = invoke("creator_clip_probe", {{"inputPath", source_.string()}});
  ASSERT_EQ(probed.value("ok", false), true) << probed.dump();
  EXPECT_NEAR(probed["value"]["durationSeconds"].get<double>(), 10.0, 0.1);
  EXPECT_EQ(probed["value"]["width"], 320);
  EXPECT_EQ(probed["value"]["height"], 180);
  EXPECT_EQ(probed["value"]["hasAudio"], true);

  auto cut = invoke("creator_clip_slice", {{"callId", test::kRenderId},
                                           {"inputPath", source_.string()},
                                           {"startSec", 1.5},
                                           {"durationSec", 2},
                                           {"aspectRatio", "4:5"}});
  ASSERT_EQ(cut.value("ok", false), true) << cut.dump();
  const fs::path out = cut["value"]["outputPath"].get<std::string>();
  // The start of 1.5 s appears as "1s" with the fraction dropped, and the colon of 4:5 becomes an
  // x. The Videos folder is the one under the isolated home, not the fixture's folders_.
  EXPECT_EQ(out, dir_ / "cli" / "home" / "Videos" / "Zemora" / "clips" / "my__trip____touch_pwned____id_-1s-4x5.mp4");
  EXPECT_NEAR(test::probe(out).duration, 2.0, 0.1);

  // Start, length and shape are all left out, yet the error names only startSec.
  auto missing = invoke("creator_clip_slice", {{"callId", test::kRenderId}, {"inputPath", source_.string()}});
  EXPECT_EQ(missing.value("error", ""),
            "invalid args `startSec` for command `creator_clip_slice`: command creator_clip_slice missing "
            "required key startSec");
}

}  // namespace
}  // namespace clip_slice_test
}  // namespace zem
