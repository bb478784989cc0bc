// Renders with the real ffmpeg: tiny scenes, checked with ffprobe.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "media/creator_ffmpeg.hpp"
#include "media/creator_ffmpeg_render.hpp"
#include "media/media_fixture.hpp"

namespace zem {
namespace render_test {
using namespace zem::media;
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each test gets its own folders, event sink and cancel state. All renders of one test share a
// single call id, so events pile up in sink_ and temp_dir() means the same folder throughout.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quotes and colons in every folder the render touches: the temporary
    // root (clips, caption files, concat list) and the output folder.
    root_ = dir_ / "it's:odd";
    // The order matters: folders_ is derived from root_, and app_ from folders_ and the sink.
    folders_ = test::folders_under(root_);
    app_ = test::media_app(folders_, sink_);
    media_ = dir_ / "media";
    fs::create_directories(media_);
  }

  // Built with the same id that request() puts into call_id. A request with another id would use a
  // folder this does not point at.
  fs::path temp_dir() const { return render_temp_dir(folders_.temp_root, test::kRenderId); }

  // The output folder is not created here, so a successful render also shows that missing parent
  // folders are made.
  RenderRequest request(std::vector<FfmpegScene> scenes, const std::string& name = "out.mp4") {
    RenderRequest r;
    r.call_id = test::kRenderId;
    r.scenes = std::move(scenes);
    r.output_path = (root_ / "out's:folder" / name).string();
    return r;
  }

  // Scene numbers in the order they were sent, counted from 1. An event for another call id fails
  // the test here, even if the numbers would match.
  std::vector<std::uint64_t> progress() const {
    std::vector<std::uint64_t> seen;
    for (const auto& p : sink_->named("creator-ffmpeg-progress")) {
      EXPECT_EQ(p["callId"], test::kRenderId);
      seen.push_back(p["sceneIndex"].get<std::uint64_t>());
    }
    return seen;
  }
  // Joins all done events into one text. Two events give two objects with a space between, which
  // equals no done_with() text, so comparing the two also checks that exactly one was sent.
  std::string done() const {
    auto all = sink_->named("creator-ffmpeg-done");
    std::string text;
    for (const auto& d : all) text += (text.empty() ? "" : " ") + to_json_text(d);
    return text;
  }
  // The whole object is compared as text, so an extra or missing field in the event fails too.
  std::string done_with(bool success, bool cancelled) const {
    return to_json_text(Json{{"callId", test::kRenderId}, {"success", success}, {"cancelled", cancelled}});
  }

  TempDir dir_;
  fs::path root_, media_;
  Folders folders_;
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  std::shared_ptr<ipc::AppHandle> app_;
  FfmpegState state_;
};

FfmpegScene image(const fs::path& path, double seconds) {
  FfmpegScene s;
  s.image_path = path.string();
  s.duration_seconds = seconds;
  return s;
}

FfmpegScene video(const fs::path& path, double seconds) {
  FfmpegScene s;
  s.video_path = path.string();
  s.duration_seconds = seconds;
  return s;
}

TEST_F(RenderTest, OneImageSceneJoinsStraightIntoTheOutput) {
  // "%d" in the name is the file itself, not a numbered sequence.
  auto req = request({image(test::make_image(media_ / "50%d off.png"), 0.5)});
  auto outcome = render_scene_video(*app_, state_, req);
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  // Comparing the complete JSON pins the field names and the empty error as well as the values.
  EXPECT_EQ(to_json_text(outcome->to_json()),
            to_json_text(Json{{"success", true}, {"cancelled", false}, {"outputPath", req.output_path}, {"error", ""}}));
  test::expect_vertical_mp4(req.output_path, 0.5);
  EXPECT_EQ(progress(), std::vector<std::uint64_t>{1});
  EXPECT_EQ(done(), done_with(true, false));
  EXPECT_FALSE(fs::exists(temp_dir()));
}

TEST_F(RenderTest, CaptionsVoiceClipsAndAMusicFile) {
  FfmpegScene captioned = image(test::make_image(media_ / "wide.png", "640x200"), 0.6);
  captioned.caption = "it's 50% off: {today} only";
  // The clip (0.3 s) and the voice (0.2 s) are both shorter than the scene (0.5 s). The total
  // checked below holds only if the scene keeps its own length.
  FfmpegScene voiced = video(test::make_clip(media_ / "clip's.mp4", "0.3"), 0.5);
  voiced.audio_path = test::make_tone(media_ / "voice.wav", "0.2", 600).string();
  voiced.caption_cues = std::vector<CaptionCue>{{0, 0.4, "cue one"}};
  voiced.caption_position = "top";
  FfmpegScene short_one = image(media_ / "wide.png", 0.2);  // lasts 0.5 s
  short_one.caption_position = "center";

  auto req = request({captioned, voiced, short_one});
  // The spaces around the path belong to the input: padding must not make the render fail.
  req.bgm_path = "  " + test::make_tone(media_ / "song.mp3", "0.4", 220).string() + " ";
  // A volume far above 1 must still end in a successful render.
  req.bgm_volume = 5;
  auto outcome = render_scene_video(*app_, state_, req);
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  EXPECT_TRUE(outcome->success) << outcome->error;
  // 0.6 + 0.5 + 0.5 = 1.6 s, with the 0.2 s scene counted as 0.5 s.
  test::expect_vertical_mp4(req.output_path, 1.6);
  EXPECT_EQ(progress(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(done(), done_with(true, false));
  EXPECT_FALSE(fs::exists(temp_dir()));
}

TEST_F(RenderTest, GeneratedAmbientMusicWhenNoFileIsUsable) {
  // The clip lasts 1 s but its scene only 0.5 s, so it has to be cut for the total to come out at
  // 1.0 s.
  auto req = request({image(test::make_image(media_ / "a.png"), 0.5), video(test::make_clip(media_ / "c.mp4", "1"), 0.5)});
  // A music path that leads nowhere is not an error here; the render has to succeed without it.
  req.bgm_path = (media_ / "missing.mp3").string();
  req.generate_ambient_bgm = true;
  auto outcome = render_scene_video(*app_, state_, req);
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  EXPECT_TRUE(outcome->success) << outcome->error;
  test::expect_vertical_mp4(req.output_path, 1.0);
  EXPECT_EQ(done(), done_with(true, false));
}

// The integrated loudness ffmpeg's EBU R128 meter gives, and the longest run
// it sees below -50 dB (by its silence detector).
struct Loudness {
  double integrated = 0;
  double longest_quiet = 0;
};
// Decodes the file twice with ffmpeg, once per filter, and throws the output away (-f null). Both
// filters report on stderr, so the numbers are read from there. If the meter prints no summary,
// the zeros returned also miss the loudness range the caller expects.
Loudness measure_loudness(const fs::path& path) {
  Loudness l;
  auto meter = test::run_program({test::which("ffmpeg"), "-hide_banner", "-nostats", "-i", path.string(), "-filter:a",
                            "ebur128", "-f", "null", "-"},
                           {{"PATH", "/usr/bin:/bin"}});
  const std::string& text = meter.err;
  // ebur128 logs running values during the decode that contain "I:" too. Searching from the last
  // summary heading skips them and finds the final figure.
  const auto summary = text.rfind("Integrated loudness:");
  EXPECT_NE(summary, std::string::npos) << text;
  if (summary == std::string::npos) return l;
  const auto at = text.find("I:", summary);
  // Skips the two characters of "I:". stod then passes over the blanks and stops at the unit, so
  // "I:  -15.0 LUFS" gives -15.0.
  l.integrated = std::stod(text.substr(at + 2));
  auto quiet = test::run_program({test::which("ffmpeg"), "-hide_banner", "-nostats", "-i", path.string(), "-filter:a",
                            "silencedetect=n=-50dB:d=0.2", "-f", "null", "-"},
                           {{"PATH", "/usr/bin:/bin"}});
  // The label is 18 characters long, hence p + 18. With d=0.2 the detector reports no run shorter
  // than 0.2 s, so a result of 0 means none reached that length.
  for (std::size_t p = quiet.err.find("silence_duration: "); p != std::string::npos;
       p = quiet.err.find("silence_duration: ", p + 1))
    l.longest_quiet = std::max(l.longest_quiet, std::stod(quiet.err.substr(p + 18)));
  return l;
}

TEST_F(RenderTest, MixedReelsLandAtSocialVideoLoudness) {
  // 6 s in two scenes, one of them voiced; once over the generated bed and
  // once over a quiet music file.
  FfmpegScene voiced = image(test::make_image(media_ / "a.png"), 3);
  // The voice covers 2 s of a 3 s scene, and the clip 1 s of the other, so much of the reel has no
  // voice over it.
  voiced.audio_path = test::make_tone(media_ / "voice.wav", "2", 440).string();
  const fs::path clip = test::make_clip(media_ / "c.mp4", "1");
  // A faint 2 s song under a 6 s reel: the limit on quiet below applies to the whole reel, well
  // past the point where the song ends.
  test::ffmpeg_make({"-f", "lavfi", "-i", "sine=frequency=196:duration=2,volume=0.05", (media_ / "song.wav").string()});
  struct Case {
    const char* name;
    bool ambient;
    std::optional<std::string> music;
  } cases[] = {{"ambient.mp4", true, std::nullopt}, {"music.mp4", false, (media_ / "song.wav").string()}};
  for (const auto& c : cases) {
    auto req = request({voiced, video(clip, 3)}, c.name);
    req.generate_ambient_bgm = c.ambient;
    req.bgm_path = c.music;
    req.bgm_volume = 0.3;
    auto outcome = render_scene_video(*app_, state_, req);
    ASSERT_TRUE(outcome.ok()) << outcome.message();
    ASSERT_TRUE(outcome->success) << outcome->error;
    test::expect_vertical_mp4(req.output_path, 6);
    const Loudness l = measure_loudness(req.output_path);
    // The reel must land between -16 and -14 LUFS whichever music is used, and may not fall below
    // -50 dB for more than a second at a stretch.
    EXPECT_GE(l.integrated, -16) << c.name;
    EXPECT_LE(l.integrated, -14) << c.name;
    EXPECT_LE(l.longest_quiet, 1.0) << c.name;
  }
}

TEST_F(RenderTest, CancelDuringALongScene) {
  // 600 s of video keeps ffmpeg busy long enough for the cancel to arrive in the middle of the
  // encode.
  auto req = request({image(test::make_image(media_ / "a.png"), 600)});
  // Holds a failure until the thread assigns the real result. It may be read only after join(),
  // which orders the two threads.
  Result<RenderOutcome> outcome = fail("not run");
  std::thread render([&] { outcome = render_scene_video(*app_, state_, req); });
  std::optional<std::uint32_t> pid;
  // Waits up to 1000 x 10 ms = 10 s for the render to register its ffmpeg process. The pid is kept
  // because it is needed again after the render has ended.
  for (int i = 0; i < 1000 && !pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = state_.renders.pid_of(test::kRenderId);
  }
  ASSERT_TRUE(pid.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the encode
  ASSERT_TRUE(cancel_render(state_, test::kRenderId).ok());
  render.join();
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(outcome->success);
  EXPECT_EQ(done(), done_with(false, true));
  EXPECT_FALSE(fs::exists(temp_dir()));
  EXPECT_FALSE(fs::exists(req.output_path));
  // A killed process keeps its /proc entry until its parent reaps it, so this waits up to 5 s for
  // ffmpeg to be both dead and reaped.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !fs::exists("/proc/" + std::to_string(*pid));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "ffmpeg " << *pid << " is still there";
  // A mark left behind would cancel the next render with this id before it began, as the next test
  // shows.
  EXPECT_FALSE(state_.is_marked(test::kRenderId));
}

TEST_F(RenderTest, CancelBeforeTheFirstCheckCreatesNothing) {
  // With the mark set beforehand, the render stops before it looks at the image, which does not
  // exist, and sends no event at all, not even a done event.
  state_.mark_cancelled(test::kRenderId);
  auto outcome = render_scene_video(*app_, state_, request({image(media_ / "a.png", 1)}));
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_FALSE(fs::exists(temp_dir()));
}

TEST_F(RenderTest, SceneFailuresEndTheRender) {
  // A path of nothing but spaces counts as no image. Unlike a setup error, a scene failure comes
  // back as an ok() result with the reason in error, and a done event is sent.
  FfmpegScene blank = image("  ", 1);
  auto first = render_scene_video(*app_, state_, request({blank}));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->error, "Scene 1: Each scene needs an image or a video clip.");
  EXPECT_FALSE(fs::exists(temp_dir()));
  EXPECT_EQ(done(), done_with(false, false));

  auto second = render_scene_video(*app_, state_, request({image(media_ / "missing.png", 1)}));
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->success);
  EXPECT_TRUE(second->error.starts_with("Scene 1 render failed: ")) << second->error;
  // The rest of the message depends on ffmpeg, so the test asks only that something follows the
  // prefix.
  EXPECT_GT(second->error.size(), std::string("Scene 1 render failed: ").size());
  EXPECT_TRUE(second->output_path.empty());
  EXPECT_FALSE(fs::exists(temp_dir()));
  // The sink still holds the events of both renders, so this covers the two failures together: a
  // failed scene reports no progress.
  EXPECT_TRUE(progress().empty());
}

TEST_F(RenderTest, SetupErrorsSendNoEvent) {
  // An existing file and an existing folder at the output path are refused alike.
  test::write_file(root_ / "out's:folder" / "taken.mp4", "x");
  fs::create_directories(root_ / "out's:folder" / "folder.mp4");
  test::write_file(root_ / "blocker", "x");
  struct Case {
    RenderRequest req;
    const char* error;
  };
  RenderRequest bad_id = request({image(media_ / "a.png", 1)});
  bad_id.call_id = "123";
  RenderRequest relative = request({image(media_ / "a.png", 1)});
  // ffmpeg would read a leading dash as an option and "concat:" as a protocol. Neither is an
  // absolute path, so both are refused.
  relative.output_path = "-x.mp4";
  RenderRequest url = request({image(media_ / "a.png", 1)});
  url.output_path = "concat:/a.mp4";
  RenderRequest custom = request({image(media_ / "a.png", 1)});
  // Nothing exists at this path, so it is refused although it is absolute.
  custom.ffmpeg_path = (media_ / "ffprobe").string();
  Case cases[] = {
      {bad_id, "Invalid render identifier."},
      {request({}), "At least one scene is required to render."},
      {relative, "Choose an absolute path for the output file."},
      {url, "Choose an absolute path for the output file."},
      {request({image(media_ / "a.png", 1)}, "taken.mp4"),
       "Output already exists. Choose a new file name to avoid overwriting it."},
      {request({image(media_ / "a.png", 1)}, "folder.mp4"),
       "Output already exists. Choose a new file name to avoid overwriting it."},
      {custom, "Choose an existing absolute path to the FFmpeg executable."},
  };
  for (const auto& c : cases) {
    auto outcome = render_scene_video(*app_, state_, c.req);
    ASSERT_FALSE(outcome.ok()) << c.error;
    EXPECT_EQ(outcome.message(), c.error);
    EXPECT_FALSE(fs::exists(temp_dir())) << c.error;
  }
  // The parent of this output is a plain file, so the output folder cannot be made. This case runs
  // after the table because it leaves the temporary folder behind, and the table's checks that no
  // such folder exists use the same id.
  RenderRequest blocked = request({image(media_ / "a.png", 1)});
  blocked.output_path = (root_ / "blocker" / "out.mp4").string();
  auto outcome = render_scene_video(*app_, state_, blocked);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.message().starts_with("Failed to create the output folder: ")) << outcome.message();
  EXPECT_TRUE(fs::exists(temp_dir())) << "the temporary folder stays after this error";
  EXPECT_TRUE(sink_->events().empty());
}

// A stand-in ffmpeg that writes every output it is asked for, and fails the
// pass named in FAIL_PASS after writing.
fs::path fake_ffmpeg(const fs::path& dir, const std::string& failing_option) {
  // The script takes its last argument as the output, strips a "file:" prefix and writes there
  // before it looks for the failing option, so a failed pass leaves a partial file to clean up.
  // The option must match a whole argument. It is pasted between single quotes, so it may not
  // contain one.
  fs::path p = dir / "ffmpeg-fake";
  test::write_file(p, "#!/bin/bash\nout=\"${@: -1}\"\nout=\"${out#file:}\"\necho partial > \"$out\"\n"
                      "for a in \"$@\"; do [ \"$a\" = '" + failing_option + "' ] && { echo boom >&2; exit 1; }; done\n"
                      "exit 0\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST_F(RenderTest, AFailedPassLeavesNoPartialOutput) {
  // "concat" makes the joining pass fail, "-filter_complex" the music mix, which needs a music
  // file to run at all. The "boom" from stderr has to end up in the error. The missing image does
  // no harm, since the script reads no input.
  struct Case {
    const char* failing_option;
    bool music;
    const char* error;
  } cases[] = {{"concat", false, "Final concat failed: boom"},
               {"-filter_complex", true, "Background music mix failed: boom"}};
  test::write_file(media_ / "song.mp3", "x");
  for (const auto& c : cases) {
    auto req = request({image(media_ / "a.png", 1)});
    req.ffmpeg_path = fake_ffmpeg(dir_.path(), c.failing_option).string();
    if (c.music) req.bgm_path = (media_ / "song.mp3").string();
    for (int attempt = 0; attempt < 2; ++attempt) {  // a retry is not refused as existing
      auto outcome = render_scene_video(*app_, state_, req);
      ASSERT_TRUE(outcome.ok()) << outcome.message();
      EXPECT_EQ(outcome->error, c.error);
      EXPECT_FALSE(fs::exists(req.output_path));
      EXPECT_FALSE(fs::exists(temp_dir()));
    }
  }
}

}  // namespace
}  // namespace render_test
}  // namespace zem
