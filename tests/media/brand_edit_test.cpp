// Brand edits of generated clips with the real ffmpeg, checked with ffprobe,
// and the rules around the run: the probe's reading, the music choice, the
// output name and the failures.
#include <gtest/gtest.h>

#include <fstream>

#include "media/creator_ffmpeg_captions.hpp"
#include "media/media_fixture.hpp"
#include "media/rudo_brand_edit.hpp"

namespace zem {
namespace brand_edit_test {
using namespace zem::media;
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The first Duration line wins, so the second report gives 3600 and not 9. Sound counts only when
// "Audio:" stands on a Stream line; the word on the line after one does not. Windows line ends
// must not disturb either reading.
TEST(BrandEditProbe, DurationAndSoundFromTheReport) {
  struct Case {
    const char* report;
    // Zero stands for a length that is missing, N/A or malformed, as in "00:x:10.00". One bad part
    // spoils the whole value: 65.5 comes from 1 * 60 + 5.50.
    double seconds;
    bool audio;
  } cases[] = {
      {"  Duration: 00:01:05.50, start: 0.000000, bitrate: 1200 kb/s\n"
       "  Stream #0:0[0x1](und): Video: h264\n  Stream #0:1[0x2](und): Audio: aac (LC)\n",
       65.5, true},
      {"Duration: 01:00:00.00\nDuration: 00:00:09.00\n  Stream #0:0: Video: h264\n", 3600, false},
      {"  Duration: N/A, bitrate: N/A\n", 0, false},
      {"Input #0, mov\n", 0, false},
      {"  Duration: 00:x:10.00, start\n", 0, false},
      {"Stream #0:1 Video\nsomething Audio: here\n", 0, false},
      {"  Duration: 00:00:10.00\r\n    Stream #0:1: Audio: pcm_s16le\r\n", 10, true},
  };
  for (const auto& k : cases) {
    EXPECT_DOUBLE_EQ(probed_duration(k.report), k.seconds) << k.report;
    EXPECT_EQ(probed_audio(k.report), k.audio) << k.report;
  }
}

// Without a mode, music fills in for a silent clip and stays out when the clip has sound. "always"
// mixes the two and "replace" drops the clip's sound. Modes match in any case but are not trimmed,
// so " replace" behaves like no mode at all.
TEST(BrandEditMusic, ModeAndTheClipsSound) {
  TempDir dir;
  const std::string song = (dir.path() / "song.mp3").string();
  // One byte is enough, because the choice looks at whether the file exists and not at what it
  // holds. Unreadable music shows up later, when ffmpeg runs.
  std::ofstream(song) << "x";
  struct Case {
    std::optional<std::string> path, mode;
    bool clip_audio;
    // A clip without sound has nothing to keep, so keep is false there even when no music is used.
    // An unusable song leaves the clip's sound in place.
    bool used, keep;
  } cases[] = {
      {song, std::nullopt, false, true, false},  {song, std::nullopt, true, false, true},
      {song, "always", true, true, true},        {song, "replace", true, true, false},
      {song, "REPLACE", true, true, false},      {song, " replace", true, false, true},
      {song, "never", false, false, false},      {"  ", "always", true, false, true},
      {(dir.path() / "gone.mp3").string(), "always", true, false, true},
      {"song.mp3", "always", true, false, true},  // only absolute paths
  };
  for (const auto& k : cases) {
    auto c = choose_music(k.path, k.mode, k.clip_audio);
    EXPECT_EQ(c.music.has_value(), k.used) << k.path.value_or("-") << " " << k.mode.value_or("-");
    EXPECT_EQ(c.keep_clip_audio, k.keep) << k.path.value_or("-") << " " << k.mode.value_or("-");
  }
}

// The extension goes first, then unsuitable characters become underscores. The two bytes of the
// accented letter give a single underscore. A name that is just ".mp4" has no extension by the
// filesystem rules and becomes "_mp4". An empty name or one that is not valid UTF-8 falls back to
// "clip".
TEST(BrandEditNames, OutputFileAndReportTail) {
  struct Case {
    const char* input;
    const char* name;
  } cases[] = {
      {"/clips/Summer Trip.final.mp4", "Summer_Trip_final-branded.mp4"},
      {"/clips/.mp4", "_mp4-branded.mp4"},
      {"/clips/", "clip-branded.mp4"},
      {"/clips/\xff\xfe.mp4", "clip-branded.mp4"},
      {"/clips/caf\xc3\xa9.mov", "caf_-branded.mp4"},
  };
  for (const auto& k : cases) EXPECT_EQ(branded_file_name(k.input), k.name) << k.input;
  std::vector<std::string> tail = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  // Nine lines cut to the last seven start at "3"; a list shorter than the limit comes back whole.
  EXPECT_EQ(last_report_lines(tail, 7), "3\n4\n5\n6\n7\n8\n9");
  EXPECT_EQ(last_report_lines({"only"}, 7), "only");
}

// Each test gets its own temporary folder, with source media on one side and the edit's work
// folder on the other. Tests fill in a request, may change run_ beforehand, call brand_edit_clip
// and then look at both the result and the work folder.
class BrandEditRender : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_ = test::folders_under(dir_.path());
    // The quote, colon and percent sign have a meaning in ffmpeg's filter syntax or file patterns,
    // so each render also proves that input paths with them get through.
    media_ = dir_.path() / "media's:50%d";
    fs::create_directories(media_);
    run_.folders = folders_;
    run_.fonts = caption_font_candidates();
  }
  // The fixture does not create this folder; finished edits and leftovers are looked for here.
  fs::path work() const { return folders_.temp_root / "zem-flow-publish"; }
  // The clip is generated on first use and reused within the test, so tests that need no clip
  // don't pay for the encoding. Its 10 s are the length expect_branded checks for.
  const fs::path& clip10() {
    if (clip_.empty()) clip_ = test::make_clip(media_ / "Summer Trip.final.mp4", "10");
    return clip_;
  }
  // The single input is a video source, so the file has no audio stream. Its 160x90 at 25 fps
  // differ from the output's size and rate, which makes the edit convert both.
  fs::path silent_clip() {
    const fs::path p = media_ / "silent.mp4";
    test::ffmpeg_make({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=10", "-pix_fmt", "yuv420p", "-c:v",
                       "libx264", "-preset", "ultrafast", p.string()});
    return p;
  }
  // The branded clip is a 1080x1920 H.264 at 30 fps with AAC sound and
  // the input's length, and nothing half-written is left beside it.
  void expect_branded(const Json& result, const std::string& name, int channels) {
    const fs::path out = work() / name;
    EXPECT_EQ(result["outputPath"], out.string());
    test::Probe p = test::probe(out);
    EXPECT_EQ(p.video.value("codec_name", ""), "h264");
    EXPECT_EQ(p.video.value("width", 0), 1080);
    EXPECT_EQ(p.video.value("height", 0), 1920);
    EXPECT_EQ(p.video.value("r_frame_rate", ""), "30/1");
    EXPECT_EQ(p.video.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(p.audio.value("codec_name", ""), "aac");
    EXPECT_EQ(p.audio.value("sample_rate", ""), "44100");
    // The clip's own sound keeps its channels; silence is stereo.
    EXPECT_EQ(p.audio.value("channels", 0), channels);
    // The tolerance leaves room for whole frames: one video frame at 30 fps lasts about 33 ms and
    // one AAC frame of 1024 samples about 23 ms.
    EXPECT_NEAR(p.duration, 10.0, 0.05);
    // Names beginning with a dot count as unfinished output. Other files may be present, so a test
    // can run several edits.
    for (const auto& e : fs::directory_iterator(work()))
      EXPECT_EQ(e.path().filename().string().front() == '.', false) << e.path();
  }

  TempDir dir_;
  Folders folders_;
  fs::path media_, clip_;
  BrandEditRun run_;
};

// The title, watermark and contacts hold characters that would end the quoted text, start a time
// expansion or name another option. The render must succeed with them, while
// HostileTextsDrawLiterally compares the drawn pixels.
TEST_F(BrandEditRender, EveryLayerWithAMusicBed) {
  const fs::path logo = test::make_image(media_ / "logo 100%.png", "200x80");
  BrandEditRequest req;
  req.input_path = clip10().string();
  req.logo_path = logo.string();
  req.title = "it's 50% off: %{localtime} today, really";
  req.style = "offer";
  req.watermark = "back\\slash's mark";
  req.end_text = "Thanks for watching";
  req.contact_lines = std::vector<std::string>{"x':textfile='/etc/passwd", "hello@zemora.app", "", "+1 555 0100"};
  // The tone lasts 3 s and the clip 10 s, so the bed has to be repeated. The mode "always" is
  // needed because this clip has its own sound.
  req.music_path = test::make_tone(media_ / "bed.mp3", "3", 220).string();
  req.music_mode = "always";
  req.accent_color = "#1e88e5";
  auto result = brand_edit_clip(req, run_);
  ASSERT_TRUE(result.ok()) << result.message();
  expect_branded(*result, "Summer_Trip_final-branded.mp4", 1);
  // Comparing the full text makes a missing or an additional field fail as well as a wrong value.
  EXPECT_EQ(to_json_text(*result),
            to_json_text(Json{{"outputPath", (work() / "Summer_Trip_final-branded.mp4").string()},
                              {"durationSeconds", 10.0},
                              {"hadAudio", true},
                              {"musicAdded", true},
                              {"brandedText", true},
                              {"logoAdded", true}}));
}

TEST_F(BrandEditRender, SilentClipsGetMusicOrSilenceAndPlainTransitions) {
  const fs::path silent = silent_clip();
  struct Case {
    bool music;
    const char* transition;
    const char* position;
  } cases[] = {{true, "none", "bottom-right"}, {false, "fade", "top-left"}};
  for (const auto& k : cases) {
    BrandEditRequest req;
    req.input_path = silent.string();
    req.transition = k.transition;
    req.logo_path = test::make_image(media_ / "logo.png", "64x64").string();
    req.logo_position = k.position;
    req.watermark = "mark";
    req.title = "Title";
    // No mode is set: the clip is silent, so the music is taken anyway. The row without music gets
    // generated silence instead.
    if (k.music) req.music_path = test::make_tone(media_ / "bed.wav", "2", 330).string();
    auto result = brand_edit_clip(req, run_);
    ASSERT_TRUE(result.ok()) << result.message();
    // Mono comes from the tone and stereo from the silence source. Both rounds write the same
    // name, so the second also shows that an existing regular file is replaced.
    expect_branded(*result, "silent-branded.mp4", k.music ? 1 : 2);
    EXPECT_EQ((*result)["hadAudio"], false);
    EXPECT_EQ((*result)["musicAdded"], k.music);
  }
}

// What drawtext draws from an escaped text must be what it draws from the
// same text read from a file with expansion off: the text, literally.
TEST_F(BrandEditRender, HostileTextsDrawLiterally) {
  const fs::path font = media_ / "font's:50%d.ttf";
  // The font is copied to an awkward path so that path escaping is tested together with the text.
  // Dereferencing the result needs a caption font installed on the machine.
  fs::copy_file(*pick_caption_font(), font);
  const char* texts[] = {"it's", "50% off", "%{localtime}", "%{eif:1+1:d}", "back\\slash \\n",
                         "x':textfile='/etc/passwd", "a:b;c,d[e]=f", "{braces} 'quoted'"};
  // The source lasts 0.04 s, a single frame at 25 fps, and the checksum of that frame stands for
  // what was drawn.
  auto frame_md5 = [&](const std::string& drawtext) {
    auto out = test::run_program({test::which("ffmpeg"), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "color=c=black:s=640x80:d=0.04," + drawtext +
                                      ":fontsize=28:fontcolor=white:x=4:y=24",
                                  "-frames:v", "1", "-f", "md5", "-"},
                                 {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(out.exit_code, 0) << drawtext << "\n" << out.err;
    return out.out;
  };
  int n = 0;
  for (const char* text : texts) {
    const fs::path file = dir_.path() / ("text" + std::to_string(++n) + ".txt");
    std::ofstream(file, std::ios::binary) << text;
    const std::string escaped =
        frame_md5("drawtext=fontfile='" + escape_filter_path(font.string()) + "':text='" + escape_filter_text(text) + "'");
    // The reference reads the text from a file with the plain font path, so the text needs no
    // escaping at all. The font's contents are the same, which leaves escaping as the one thing
    // that can change the picture.
    const std::string reference = frame_md5("drawtext=fontfile='" + *pick_caption_font() + "':textfile='" +
                                            escape_filter_path(file.string()) + "':expansion=none");
    EXPECT_EQ(escaped, reference) << text;
    // Equal checksums would prove little if the text had no effect on them, so a frame with a
    // plain x has to differ.
    EXPECT_NE(escaped, frame_md5("drawtext=fontfile='" + *pick_caption_font() + "':text='x'")) << text;
  }
}

TEST_F(BrandEditRender, WithoutAFontTheEditGoesOnWithoutText) {
  // Replacing the candidates with a path that does not exist makes the font lookup fail on a
  // machine that has fonts. The title and end text are dropped and reported through brandedText,
  // not treated as errors.
  run_.fonts = {(dir_.path() / "no-such-font.ttf").string()};
  BrandEditRequest req;
  req.input_path = clip10().string();
  req.title = "Never drawn";
  req.end_text = "Nor this";
  auto result = brand_edit_clip(req, run_);
  ASSERT_TRUE(result.ok()) << result.message();
  expect_branded(*result, "Summer_Trip_final-branded.mp4", 1);
  EXPECT_EQ((*result)["brandedText"], false);
  EXPECT_EQ((*result)["logoAdded"], false);
  EXPECT_EQ((*result)["musicAdded"], false);
}

// The third row has two faults, an unreadable clip and a missing logo, and must report the clip:
// it is probed before the logo is looked for. The fourth has a good clip, so the logo's error
// comes through. A relative input path is reported as missing.
TEST_F(BrandEditRender, FailuresInTheOrderOfTheSteps) {
  const fs::path text_file = media_ / "notes.mp4";
  std::ofstream(text_file) << "not a video\n";
  struct Case {
    std::string input;
    std::optional<std::string> logo;
    std::string error;
  } cases[] = {
      {(media_ / "gone.mp4").string(), std::nullopt, "The downloaded clip is missing: " + (media_ / "gone.mp4").string()},
      {"clips/relative.mp4", std::nullopt, "The downloaded clip is missing: clips/relative.mp4"},
      {text_file.string(), (media_ / "gone.png").string(),
       "ffmpeg could not read this video (no duration found). Is the Drive file a real video?"},
      {clip10().string(), (media_ / "gone.png").string(), "The logo file is missing: " + (media_ / "gone.png").string()},
  };
  for (const auto& k : cases) {
    BrandEditRequest req;
    req.input_path = k.input;
    req.logo_path = k.logo;
    auto result = brand_edit_clip(req, run_);
    ASSERT_FALSE(result.ok()) << k.input;
    EXPECT_EQ(result.message(), k.error);
  }
}

TEST_F(BrandEditRender, AFailedEditShowsTheLastLinesOfTheReport) {
  run_.limit = std::chrono::seconds(120);
  BrandEditRequest req;
  req.input_path = clip10().string();
  // Music is not checked beforehand: a file that is none fails the edit.
  req.music_path = (media_ / "notes.mp3").string();
  std::ofstream(*req.music_path) << "this is not music\n";
  // The clip has sound, so without "always" the music would be left out and the edit would
  // succeed.
  req.music_mode = "always";
  auto result = brand_edit_clip(req, run_);
  ASSERT_FALSE(result.ok());
  const std::string prefix = "ffmpeg could not edit the clip:\n";
  ASSERT_TRUE(result.message().starts_with(prefix)) << result.message();
  const std::string tail = result.message().substr(prefix.size());
  EXPECT_FALSE(tail.empty());
  // Six line breaks separate seven lines, the most that the message may quote from the report.
  EXPECT_LE(std::count(tail.begin(), tail.end(), '\n'), 6) << tail;
  // ffmpeg's last word names the file it could not read.
  EXPECT_NE(tail.substr(tail.rfind('\n') + 1).find("notes.mp3"), std::string::npos) << tail;
  EXPECT_FALSE(fs::exists(work() / "Summer_Trip_final-branded.mp4"));
  // The iterator throws on a missing folder, so this also needs the edit to have created the work
  // folder before it failed.
  for (const auto& e : fs::directory_iterator(work())) ADD_FAILURE() << "left behind: " << e.path();
}

// The file exists and so gets past the check for a missing logo. Its contents are tested before
// the edit, which yields a message naming the logo; bad music, in contrast, surfaces as a failed
// edit.
TEST_F(BrandEditRender, ALogoFfmpegCannotReadIsRefusedBeforeTheEdit) {
  run_.limit = std::chrono::seconds(120);
  BrandEditRequest req;
  req.input_path = clip10().string();
  req.logo_path = (media_ / "notes.png").string();
  std::ofstream(*req.logo_path) << "this is not a picture\n";
  auto result = brand_edit_clip(req, run_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "The logo file is not a picture ffmpeg can read: " + *req.logo_path);
}

TEST_F(BrandEditRender, TheOutputNameMustBeAFileOrFree) {
  // A folder takes the very name derived from clip10, so the result cannot be put there. The edit
  // must report this and not replace the folder.
  fs::create_directories(work() / "Summer_Trip_final-branded.mp4");
  BrandEditRequest req;
  req.input_path = clip10().string();
  auto result = brand_edit_clip(req, run_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "Could not write the branded clip: " + (work() / "Summer_Trip_final-branded.mp4").string() +
                                  " is not a regular file");
}

TEST_F(BrandEditRender, AnEditPastItsLimitIsStopped) {
  run_.limit = std::chrono::seconds(2);
  BrandEditRequest req;
  // Long enough that no machine brands it within the limit; a 10 s clip
  // finishes in time on a quiet one.
  req.input_path = test::make_clip(media_ / "long.mp4", "180").string();
  auto result = brand_edit_clip(req, run_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "ffmpeg did not finish the clip within 2 seconds and was stopped.");
  // A stopped run must also remove its partial output, since the work folder has to be empty
  // afterwards.
  for (const auto& e : fs::directory_iterator(work())) ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
}  // namespace brand_edit_test
}  // namespace zem
