/*
 * Checks how a clip is prepared for publishing: turning a title into a file stem, writing a seek
 * position as text, making the private work folder and grabbing one frame as a JPEG. The frame
 * tests run the real ffmpeg on a 2 s clip the fixture makes. They go through grab(), which returns
 * JSON with the picture in base64, and then list the work folder to see that no file stayed.
 * jpeg_size() reads the picture's dimensions without an image library.
 */
#include "media/rudo_publish.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "media/media_fixture.hpp"

namespace zem {
namespace rudo_publish_test {
using namespace zem::media;
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(SafeFileStem, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"My Trip: Day 1!", "My_Trip__Day_1_"},
      {"caf\u00e9-2", "caf_-2"},
      {"   ", "clip"},
      {"", "clip"},
      {"___", "clip"},
      {"\U0001F600\U0001F389", "clip"},
      {"_a_", "_a_"},
      {std::string(100, 'x'), std::string(60, 'x')},
      {std::string(59, 'x') + "\u00e9\u00e9", std::string(59, 'x') + "_"},
      {"../../etc/passwd", "______etc_passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_stem(c.in), c.out) << c.in;
}

TEST(SeekPosition, ThreeDecimals) {
  EXPECT_EQ(seek_position_text(1500), "1.500");
  EXPECT_EQ(seek_position_text(0), "0.000");
  EXPECT_EQ(seek_position_text(12345), "12.345");
  // The largest 64-bit value. Going through a double would lose its last digits, as a double holds
  // only 53 bits exactly.
  EXPECT_EQ(seek_position_text(18446744073709551615ull), "18446744073709551.615");
}

TEST(PublishWorkDir, CreatedInThePrivateRootOrExplained) {
  TempDir dir;
  Folders folders = test::folders_under(dir.path());
  auto made = publish_work_dir(folders);
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_EQ(*made, folders.temp_root / "zem-flow-publish");
  EXPECT_TRUE(fs::is_directory(*made));
  // A folder that is already there is not an error; each publish asks for it again.
  EXPECT_TRUE(publish_work_dir(folders).ok());

  fs::remove_all(*made);
  test::write_file(*made, "a plain file in the way");
  auto blocked = publish_work_dir(folders);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.message().starts_with("Could not create the publish work folder: ")) << blocked.message();
}

// Width and height from a JPEG's start-of-frame segment.
std::pair<int, int> jpeg_size(const std::string& jpeg) {
  // Starts after the two-byte start marker. A segment is 0xFF, a marker byte and a big-endian
  // length that counts itself but not the marker, so the next one is at i + 2 + len: from 2 with
  // length 16 to 20. In a frame segment the height (i + 5) comes before the width (i + 7). The
  // loop bound keeps these reads inside the text; {0, 0} means no size was found.
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xFF) return {0, 0};
    unsigned char marker = static_cast<unsigned char>(jpeg[i + 1]);
    std::size_t len = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    if (marker >= 0xC0 && marker <= 0xC3) {
      int h = (static_cast<unsigned char>(jpeg[i + 5]) << 8) | static_cast<unsigned char>(jpeg[i + 6]);
      int w = (static_cast<unsigned char>(jpeg[i + 7]) << 8) | static_cast<unsigned char>(jpeg[i + 8]);
      return {w, h};
    }
    i += 2 + len;
  }
  return {0, 0};
}

class FrameGrab : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_ = test::folders_under(dir_.path());
    fs::create_directories(dir_ / "clips:it's");
    // 182 rows is chosen so that scaling to a width of 720 gives 409.5, which has to be brought to
    // an even height.
    clip_ = test::make_clip(dir_ / "clips:it's" / "c.mp4", "2", "320x182").string();
  }
  std::vector<fs::path> work_files() {
    std::vector<fs::path> files;
    // This call creates the folder if it is missing, so the listing works even when no grab got
    // that far.
    auto work = publish_work_dir(folders_);
    for (const auto& e : fs::directory_iterator(*work)) files.push_back(e.path());
    return files;
  }
  Result<Json> grab(const std::string& path, std::optional<std::uint64_t> at) {
    return grab_video_frame(path, at, std::chrono::seconds(60), folders_);
  }

  TempDir dir_;
  Folders folders_;
  std::string clip_;
};

TEST_F(FrameGrab, JpegAtTheRequestedPosition) {
  // No position means 1500 ms, while an explicit 0 must stay 0 and not be taken for a missing
  // value.
  for (std::optional<std::uint64_t> at : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
    auto frame = grab(clip_, at);
    ASSERT_TRUE(frame.ok()) << frame.message();
    EXPECT_EQ((*frame)["mimeType"], "image/jpeg");
    EXPECT_EQ((*frame)["atMs"], at.value_or(1500));
    auto jpeg = base64_decode((*frame)["base64"].get<std::string>());
    ASSERT_TRUE(jpeg.ok());
    EXPECT_EQ((*frame)["bytes"], jpeg->size());
    ASSERT_TRUE(jpeg->starts_with("\xFF\xD8"));
    auto [w, h] = jpeg_size(*jpeg);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h % 2, 0);
    EXPECT_NEAR(h, 720 * 182 / 320, 2);
    EXPECT_TRUE(work_files().empty()) << "a frame file stayed";
  }
}

TEST_F(FrameGrab, PastTheEndIsAnErrorNotAStaleFrame) {
  // A successful grab first, so that a frame file left from it could be mistaken for the result of
  // the second, which asks for 60 s in a 2 s clip.
  ASSERT_TRUE(grab(clip_, 500).ok());
  auto late = grab(clip_, 60000);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.message(), "ffmpeg could not read a frame from that clip.");
  EXPECT_TRUE(work_files().empty());
}

// Addresses, ffmpeg protocol names and relative paths are all treated as clips that do not exist.
// Only the junk file gets past that check, and then ffmpeg fails on it.
TEST_F(FrameGrab, OnlyExistingLocalClips) {
  test::write_file(dir_ / "junk.mp4", "not a video");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir_ / "missing.mp4").string(), "There is no clip at " + (dir_ / "missing.mp4").string()},
      {"http://127.0.0.1:9/c.mp4", "There is no clip at http://127.0.0.1:9/c.mp4"},
      {"concat:" + clip_ + "|" + clip_, "There is no clip at concat:" + clip_ + "|" + clip_},
      {"c.mp4", "There is no clip at c.mp4"},
      {(dir_ / "junk.mp4").string(), "ffmpeg could not read a frame from that clip."},
  };
  for (const auto& c : cases) {
    auto frame = grab(c.path, std::nullopt);
    ASSERT_FALSE(frame.ok()) << c.path;
    EXPECT_EQ(frame.message(), c.error);
  }
}

TEST_F(FrameGrab, AHangingReadIsBounded) {
  fs::path fifo = dir_ / "pipe.mp4";
  // Opening a pipe for reading blocks until someone opens it for writing, which nobody does here,
  // so only the 2 s limit can end the grab. The 10 s below leaves slack for a slow machine.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  auto frame = grab_video_frame(fifo.string(), std::nullopt, std::chrono::seconds(2), folders_);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.message(), "ffmpeg did not read a frame within 2 seconds.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace rudo_publish_test
}  // namespace zem
