// Post-ready pictures with the real ffmpeg: PNG (rgb24 and rgba) and JPEG
// inputs, the shapes, the band, the watermark and the logo.
#include <gtest/gtest.h>

#include <fstream>

#include "media/creator_ffmpeg_captions.hpp"
#include "media/image_post.hpp"
#include "media/media_fixture.hpp"

namespace zem {
namespace image_post_test {
using namespace zem::media;
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Gives a valid baseline so that each test changes just the fields it is about. Logo, watermark,
// contact lines and output are not set here.
ImageEditRequest request(const fs::path& input) {
  ImageEditRequest r;
  r.input = input.string();
  r.shape = "square";
  r.logo_position = "top-right";
  r.logo_size_percent = 18;
  r.logo_opacity = 1;
  r.accent_color = "#1e88e5";
  return r;
}

// These checks call pure functions that return a number, a name or the filter text, so paths such
// as /in.png and /f.ttf need not exist.
TEST(ImagePost, ShapesNamesAndTheGraph) {
  struct Shape {
    const char* shape;
    // Case and surrounding spaces do not matter for a shape. An unknown word such as "story", or
    // an empty one, gets the portrait height of 1350.
    int height;
  } shapes[] = {{" Square ", 1080}, {"landscape", 566}, {"LANDSCAPE", 566}, {"portrait", 1350}, {"story", 1350}, {"", 1350}};
  for (const auto& s : shapes) EXPECT_EQ(image_post_height(s.shape), s.height) << s.shape;

  struct Name {
    const char* input;
    // Just the last extension is dropped, so a.b.png keeps "a.b". A path without a file name, or a
    // name that is not valid UTF-8, falls back to "post".
    const char* file;
  } names[] = {{"/img/My Photo.png", "zemra_post_My Photo.jpg"}, {"/img/a.b.png", "zemra_post_a.b.jpg"},
               {"/img/", "zemra_post_post.jpg"}, {"/img/\xff.png", "zemra_post_post.jpg"}};
  for (const auto& n : names) EXPECT_EQ(default_post_file_name(n.input), n.file) << n.input;

  // Worked numbers for the graph below: the band is 118 high, so it starts at 1080 - 118 = 962.
  // The watermark sits 118 + 48 = 166 above the bottom to clear it. A logo size of 50 percent is
  // held to 30, which is 324 of 1080 pixels, and an opacity of 0 is raised to 0.10. Blank contact
  // lines vanish, and the two others are trimmed and joined by a middle dot with three spaces on
  // each side.
  auto r = request("/in.png");
  r.logo = "/logo.png";
  r.logo_position = " Bottom-Left ";
  r.logo_size_percent = 50;
  r.logo_opacity = 0;
  r.watermark = " @zemora ";
  r.contact_lines = {" a@b.c ", "", "  ", "+1 555"};
  EXPECT_EQ(image_edit_graph(r, "/f.ttf"),
            "[0:v]scale=1080:1080:force_original_aspect_ratio=increase,crop=1080:1080,setsar=1,format=yuv444p[base];"
            "[base]drawbox=x=0:y=962:w=1080:h=118:color=black@0.62:t=fill:replace=1,"
            "drawbox=x=0:y=962:w=1080:h=4:color=0x1e88e5@1:t=fill:replace=1,"
            "drawtext=fontfile='/f.ttf':text='a@b.c\\ \\ \\ \xc2\xb7\\ \\ \\ +1\\ 555':fontsize=40:fontcolor=white@0.95:"
            "x=(w-text_w)/2:y=1002[banded];"
            "[banded]drawtext=fontfile='/f.ttf':text='@zemora':fontsize=36:fontcolor=white@0.78:shadowcolor=black@0.6:"
            "shadowx=2:shadowy=2:x=48:y=h-th-166[marked];"
            "[1:v]format=rgba,scale=324:-1,colorchannelmixer=aa=0.10[logo];[marked][logo]overlay=48:H-h-48:format=auto[out]");

  struct Logo {
    // Limits of the logo: 1 percent would be about 11 pixels but comes out as 64, 18 percent is
    // 194.4 and is cut to 194, and 30 percent is 324. An opacity above 1 becomes 1.00.
    double percent, opacity;
    const char* accent;
    const char* expect;
  } logos[] = {{1, 3, "blue", "scale=64:-1,colorchannelmixer=aa=1.00"},
               {18, 0.5, "##ABCdef", "scale=194:-1,colorchannelmixer=aa=0.50"},
               {30, 1, "12345", "scale=324:-1,colorchannelmixer=aa=1.00"}};
  for (const auto& l : logos) {
    auto q = request("/in.png");
    q.logo = "/l.png";
    q.logo_size_percent = l.percent;
    q.logo_opacity = l.opacity;
    EXPECT_NE(image_edit_graph(q, "/f.ttf").find(l.expect), std::string::npos) << l.percent;
  }
  // No contacts: no band, the watermark 48 pixels up; no font: no text at all.
  auto q = request("/in.png");
  // Contact lines that are empty or blank count as no contacts. Without a logo the graph still has
  // to end in the label [out], so a null filter passes the marked picture on.
  q.contact_lines = {"", " "};
  q.watermark = "mark";
  EXPECT_NE(image_edit_graph(q, "/f.ttf").find("y=h-th-48[marked];[marked]null[out]"), std::string::npos);
  // Both a contact line and the watermark are set here, yet neither is drawn, since drawtext has
  // no font file to use. The band goes with them.
  q.contact_lines = {"x"};
  EXPECT_EQ(image_edit_graph(q, std::nullopt),
            "[0:v]scale=1080:1080:force_original_aspect_ratio=increase,crop=1080:1080,setsar=1,format=yuv444p[base];"
            "[base]null[out]");
  // An accent colour that cannot be read falls back to F26B1D. The contact line "x" must still be
  // set at this point, because the accent strip is drawn only together with the band.
  q.accent_color = "zz";
  EXPECT_NE(image_edit_graph(q, "/f.ttf").find("color=0xF26B1D@1"), std::string::npos);
}

// Runs the real edit inside a temporary folder of its own. SetUp must fill run_ before a test
// calls edit_post_image, since the folders decide where a picture without an output path goes and
// the fonts decide whether text can be drawn.
class ImagePostRun : public ::testing::Test {
 protected:
  // ffprobe reads a "%d" in a path as a sequence pattern: it gets a copy.
  test::Probe probe_copy(const fs::path& path) {
    // The copy goes beside media_, not into it, so it never shows up in the folder listings the
    // tests make there. Its name depends only on the extension, so a later probe overwrites an
    // earlier one.
    const fs::path plain = dir_.path() / ("probe" + path.extension().string());
    fs::copy_file(path, plain, fs::copy_options::overwrite_existing);
    return test::probe(plain);
  }
  void SetUp() override {
    folders_ = test::folders_under(dir_.path());
    // The apostrophe and the "%d" are part of every path under media_, so inputs, logos and
    // outputs all have to survive quoting and ffmpeg's sequence patterns.
    media_ = dir_.path() / "it's 50%d";
    fs::create_directories(media_);
    run_.folders = folders_;
    run_.fonts = caption_font_candidates();
  }
  TempDir dir_;
  Folders folders_;
  fs::path media_;
  ImageEditRun run_;
};

TEST_F(ImagePostRun, PngAndJpegInputsBecomeJpegsOfTheShape) {
  const fs::path rgb = test::make_image(media_ / "rgb.png", "400x300");
  const fs::path rgba = media_ / "alpha.png";
  // Built by hand because make_image does not choose a pixel format, and this input needs an alpha
  // channel.
  test::ffmpeg_make({"-f", "lavfi", "-i", "testsrc=size=300x500:rate=1,format=rgba", "-frames:v", "1", "-update", "1",
                     rgba.string()});
  // Without this check the alpha case could quietly turn into a second opaque one.
  ASSERT_EQ(probe_copy(rgba).video.value("pix_fmt", ""), "rgba");
  const fs::path jpeg = test::make_image(media_ / "photo.jpg", "640x360");
  const fs::path logo = media_ / "logo.png";
  // The logo is half transparent itself, so the overlay has real alpha to blend.
  test::ffmpeg_make({"-f", "lavfi", "-i", "color=c=red@0.5:s=120x60,format=rgba", "-frames:v", "1", "-update", "1",
                     logo.string()});
  struct Case {
    fs::path input;
    const char* shape;
    int height;
    // Empty means that the edit chooses the path itself; the expected one is worked out in the
    // loop.
    std::string output;
  } cases[] = {
      {rgb, "landscape", 566, (media_ / "out's 100%d.jpg").string()},
      {rgba, " Square ", 1080, ""},
      {jpeg, "", 1350, (media_ / "story.JPG").string()},
  };
  for (const auto& k : cases) {
    auto r = request(k.input);
    r.shape = k.shape;
    r.output = k.output;
    r.logo = logo.string();
    // The apostrophe and the percent sign both have a meaning of their own in drawtext, so the run
    // succeeds only if they are escaped.
    r.watermark = "it's 50% off";
    // The second line closes a quoted text and names another drawtext option. It has to reach the
    // picture as plain text; unescaped, ffmpeg would read it as part of the filter.
    r.contact_lines = {"hello@zemora.app", "x':textfile='/etc/passwd"};
    auto result = edit_post_image(r, run_);
    ASSERT_TRUE(result.ok()) << k.input << ": " << result.message();
    // For alpha.png with no output this is zemra_post_alpha.jpg in the temporary root.
    const std::string path =
        k.output.empty() ? (folders_.temp_root / ("zemra_post_" + k.input.stem().string() + ".jpg")).string() : k.output;
    EXPECT_EQ((*result)["imagePath"], path);
    EXPECT_EQ((*result)["width"], 1080);
    EXPECT_EQ((*result)["height"], k.height);
    auto p = probe_copy(path);
    // ffprobe reports a JPEG picture under the codec name mjpeg, also for the output that ends in
    // .JPG.
    EXPECT_EQ(p.video.value("codec_name", ""), "mjpeg") << path;
    EXPECT_EQ(p.video.value("width", 0), 1080) << path;
    EXPECT_EQ(p.video.value("height", 0), k.height) << path;
    // A name that starts with a dot would be a working file left beside the result.
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }
}

TEST_F(ImagePostRun, Failures) {
  const fs::path img = test::make_image(media_ / "in.png");
  const fs::path broken_logo = media_ / "logo.png";
  // The stream is a temporary object, so the text is flushed and the file closed at the end of
  // this statement, before ffmpeg reads it.
  std::ofstream(broken_logo) << "not a picture";
  // A folder with a .jpg name passes the checks on extension and absolute path, so the edit has to
  // notice that it is no regular file.
  fs::create_directories(media_ / "taken.jpg");
  struct Case {
    std::string input, output;
    std::optional<std::string> logo;
    // The ffmpeg cases can fix only the start of the message, as the rest comes from ffmpeg.
    std::string error;  // a prefix
  } cases[] = {
      {(media_ / "gone.png").string(), "", std::nullopt, "The downloaded image is missing: " + (media_ / "gone.png").string()},
      {"in.png", "", std::nullopt, "The downloaded image is missing: in.png"},
      {img.string(), (media_ / "out.png").string(), std::nullopt,
       "The edited image must be saved as a .jpg file given by its absolute path: " + (media_ / "out.png").string()},
      {img.string(), "out.jpg", std::nullopt,
       "The edited image must be saved as a .jpg file given by its absolute path: out.jpg"},
      {img.string(), (media_ / "taken.jpg").string(), std::nullopt,
       "Could not write the edited image: " + (media_ / "taken.jpg").string() + " is not a regular file"},
      {img.string(), (media_ / "out.jpg").string(), broken_logo.string(), "ffmpeg could not edit the image: "},
      {img.string(), (media_ / "no folder" / "out.jpg").string(), std::nullopt, "ffmpeg could not edit the image: "},
  };
  for (const auto& k : cases) {
    auto r = request(k.input);
    r.output = k.output;
    r.logo = k.logo;
    auto result = edit_post_image(r, run_);
    ASSERT_FALSE(result.ok()) << k.error;
    EXPECT_TRUE(result.message().starts_with(k.error)) << result.message();
    EXPECT_GT(result.message().size(), k.error.size() - 1);
  }
  // The broken logo case was to write this file. A failed edit must leave neither a result nor, as
  // the loop below checks, a hidden working file.
  EXPECT_FALSE(fs::exists(media_ / "out.jpg"));
  for (const auto& e : fs::directory_iterator(media_))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

}  // namespace
}  // namespace image_post_test
}  // namespace zem
