/*
 * Checks the argument lists and filter texts handed to ffmpeg for each stage of a render, without
 * starting ffmpeg. A scene goes through scene_media, which trims and checks its paths, and then
 * through scene_ffmpeg_args, which builds the command for one clip. The clips are joined with a
 * concat list, and music is mixed in afterwards, from a file or from a generated bed. That mix has
 * a measuring pass whose loudness reading sets the gain of the final one. Many checks use fixed
 * positions in the list, so adding an argument shifts them.
 */
#include <gtest/gtest.h>

#include "media/creator_ffmpeg_render.hpp"
#include "media/media_fixture.hpp"

namespace zem {
namespace render_args_test {
using namespace zem::media;
namespace {

using Args = std::vector<std::string>;

// Leaves the video and audio paths unset; tests add them where they matter.
FfmpegScene image_scene(double seconds, std::string image) {
  FfmpegScene s;
  s.duration_seconds = seconds;
  s.image_path = std::move(image);
  return s;
}

TEST(SceneArgs, ImageSceneWithSilence) {
  // The spaces around the image path are trimmed, as the expected input shows.
  auto media = scene_media(image_scene(4, " /m/img.png "));
  ASSERT_TRUE(media.ok()) << media.message();
  // Without a voice track the second input is generated silence, so every clip has an audio stream
  // and the clips can later be joined without encoding again. The first "-t" limits that silence.
  // The last one ends the output, which the looped picture and apad would otherwise keep going
  // forever.
  Args expected = {"-y", "-loop", "1", "-protocol_whitelist", "file", "-i", "file:/m/img.png", "-f", "lavfi", "-t",
                   "4", "-i", "anullsrc=r=44100:cl=stereo", "-map", "0:v:0", "-map", "1:a:0", "-vf",
                   scene_video_filter(false), "-c:v", "libx264", "-tune", "stillimage", "-preset", "veryfast",
                   "-pix_fmt", "yuv420p", "-ar", "44100", "-ac", "2", "-c:a", "aac", "-b:a", "192k", "-af",
                   "apad", "-t", "4", "file:/t/scene_0000.mp4"};
  EXPECT_EQ(scene_ffmpeg_args(*media, scene_duration(4), "", "/t/scene_0000.mp4"), expected);
  // A still picture gets a slow zoom, capped at 1.08. The x and y terms keep the visible part
  // centred while it shrinks, and d=1 gives one output frame for each input frame.
  EXPECT_TRUE(scene_video_filter(false).ends_with(
      ",zoompan=z='min(zoom+0.0004,1.08)':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1080x1920:fps=30,"
      "format=yuv420p"));
  // A video clip moves by itself, so its filter ends without the zoom.
  EXPECT_TRUE(scene_video_filter(true).ends_with("overlay=(W-w)/2:(H-h)/2,fps=30,format=yuv420p"));
}

TEST(SceneArgs, APercentInAnImageNameIsNoSequencePattern) {
  auto media = scene_media(image_scene(1, "/m/50%/photo%d.png"));
  ASSERT_TRUE(media.ok());
  Args args = scene_ffmpeg_args(*media, 1, "", "/t/c.mp4");
  // The image2 options must come before "-i" to apply to this input. With pattern_type none,
  // "photo%d.png" is opened as exactly that file.
  EXPECT_EQ(Args(args.begin(), args.begin() + 11),
            (Args{"-y", "-loop", "1", "-f", "image2", "-pattern_type", "none", "-protocol_whitelist", "file", "-i",
                  "file:/m/50%/photo%d.png"}));
  // A percent sign in the folder alone does not add the image2 options, so the whitelist follows
  // directly after "-loop 1".
  auto plain = scene_ffmpeg_args(*scene_media(image_scene(1, "/m/50%/photo.png")), 1, "", "/t/c.mp4");
  EXPECT_EQ(plain[3], "-protocol_whitelist");
}

TEST(SceneArgs, VideoWinsAndAudioIsPassedAsGiven) {
  // The scene has both an image and a video; the image must not appear in the arguments.
  FfmpegScene s = image_scene(2.5, "/m/img.png");
  s.video_path = "  /m/clip.mp4";
  s.audio_path = "/m/voice one.mp3";
  auto media = scene_media(s);
  ASSERT_TRUE(media.ok());
  Args args = scene_ffmpeg_args(*media, scene_duration(2.5), ",ass='/t/x.ass'", "/t/c.mp4");
  Args head(args.begin(), args.begin() + 11);
  // The clip is looped without end, so one shorter than the scene still fills it. Its path is
  // trimmed, and the space inside the audio name needs no quotes because each argument is passed
  // on its own.
  EXPECT_EQ(head, (Args{"-y", "-stream_loop", "-1", "-protocol_whitelist", "file", "-i", "file:/m/clip.mp4",
                        "-protocol_whitelist", "file", "-i", "file:/m/voice one.mp3"}));
  // The still image tuning belongs to pictures only.
  EXPECT_EQ(std::find(args.begin(), args.end(), "stillimage"), args.end());
  // The caption filter is appended as it is, so it has to bring its own leading comma.
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "-vf") + 1), scene_video_filter(true) + ",ass='/t/x.ass'");
  EXPECT_EQ(*(args.end() - 2), "2.5");
}

TEST(SceneArgs, DurationsAndMissingOrForeignMedia) {
  // Half a second is the shortest scene; shorter and negative values are raised to it.
  EXPECT_EQ(scene_duration(0.2), 0.5);
  EXPECT_EQ(scene_duration(-4), 0.5);
  EXPECT_EQ(scene_duration(2.5), 2.5);

  FfmpegScene spaces = image_scene(1, "/m/a.png");
  // An audio path of spaces only counts as no audio and is not an error.
  spaces.audio_path = "   ";
  EXPECT_FALSE(scene_media(spaces)->audio.has_value());

  struct Refused {
    FfmpegScene scene;
    std::string message;
  };
  FfmpegScene blank = image_scene(1, "  ");
  blank.video_path = " ";
  FfmpegScene audio_rel = image_scene(1, "/m/a.png");
  // Unlike image and video paths, an audio path is not trimmed, so the leading space makes it fail
  // the check for an absolute path.
  audio_rel.audio_path = " /m/voice.mp3";
  FfmpegScene video_url = image_scene(1, "");
  // This is ffmpeg's concat protocol, not a path; it is refused because it does not start with a
  // slash.
  video_url.video_path = "concat:/a.mp4|/b.mp4";
  // The messages repeat the path as given. For the one with a NUL inside, the length 10 is spelled
  // out, since the text would otherwise stop after "/m/a".
  Refused cases[] = {
      {blank, "Each scene needs an image or a video clip."},
      {image_scene(1, "http://127.0.0.1:9/x.png"),
       "Only local files given by their absolute path can be used: http://127.0.0.1:9/x.png"},
      {image_scene(1, "-x.png"), "Only local files given by their absolute path can be used: -x.png"},
      {image_scene(1, std::string("/m/a\0b.png", 10)),
       "Only local files given by their absolute path can be used: " + std::string("/m/a\0b.png", 10)},
      {audio_rel, "Only local files given by their absolute path can be used:  /m/voice.mp3"},
      {video_url, "Only local files given by their absolute path can be used: concat:/a.mp4|/b.mp4"},
  };
  for (const auto& c : cases) {
    auto media = scene_media(c.scene);
    ASSERT_FALSE(media.ok()) << c.message;
    EXPECT_EQ(media.message(), c.message);
  }
}

TEST(ConcatList, QuotesEscapedAndNoTrailingNewline) {
  // Inside single quotes an apostrophe is written by closing the quote, adding an escaped one and
  // opening the quote again.
  EXPECT_EQ(concat_list_text({"/t/scene_0000.mp4", "/t/it's/scene_0001.mp4"}),
            "file '/t/scene_0000.mp4'\nfile '/t/it'\\''s/scene_0001.mp4'");
  // With "-n" ffmpeg refuses to overwrite an existing output. "-safe 0" is needed because the list
  // holds absolute paths, and "-c copy" joins the clips without encoding them again.
  EXPECT_EQ(concat_args("/t/concat.txt", "/o/out.mp4"),
            (Args{"-n", "-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i", "file:/t/concat.txt",
                  "-c", "copy", "file:/o/out.mp4"}));
  // Four digits are a minimum width, not a limit.
  EXPECT_EQ(scene_clip_name(7), "scene_0007.mp4");
  EXPECT_EQ(scene_clip_name(12345), "scene_12345.mp4");
}

TEST(MusicPasses, VolumesAndArguments) {
  // A missing, infinite or NaN volume takes the default, 0.35 for a file and 0.22 for the
  // generated bed. Others are held between 0.02 and 1.0 for a file, or 0.45 for the bed, so 5.0
  // becomes 1.0 and 0.45 while 0.3 stays.
  struct Volume {
    std::optional<double> given;
    double file, ambient;
  } volumes[] = {{std::nullopt, 0.35, 0.22}, {5.0, 1.0, 0.45}, {0.0, 0.02, 0.02},
                 {0.3, 0.3, 0.3},           {std::numeric_limits<double>::infinity(), 0.35, 0.22},
                 {std::numeric_limits<double>::quiet_NaN(), 0.35, 0.22}};
  for (const auto& v : volumes) {
    EXPECT_EQ(music_file_volume(v.given), v.file);
    EXPECT_EQ(ambient_volume(v.given), v.ambient);
  }
  // The gain is rounded to two decimals, so 3.456 is written as 3.46. The limiter comes after it
  // to catch peaks that the gain has raised.
  const std::string gain = loudness_gain_tail(3.456);
  EXPECT_EQ(gain, ",volume=3.46dB,alimiter=limit=0.794:attack=5:release=50:level=disabled");
  Args music = music_mix_args("/t/voiced.mp4", "/m/song.mp3", 1, gain, "/o/out.mp4");
  EXPECT_EQ(music.size(), 25u);  // the mix's 21, plus a protocol whitelist for each of its two inputs
  // The music is looped, so a short song still covers a longer video. "-stream_loop" has to stand
  // before the input it applies to.
  EXPECT_EQ(Args(music.begin(), music.begin() + 11),
            (Args{"-n", "-protocol_whitelist", "file", "-i", "file:/t/voiced.mp4", "-stream_loop", "-1",
                  "-protocol_whitelist", "file", "-i", "file:/m/song.mp3"}));
  // The track is brought to a bed's loudness before its volume.
  EXPECT_TRUE(music[12].starts_with("[1:a]aformat=sample_rates=44100:channel_layouts=stereo,loudnorm=I=-20:TP=-2:LRA=11,"
                                    "aresample=44100,volume=1,aformat=sample_rates=44100:channel_layouts=stereo[bg];"))
      << music[12];
  EXPECT_TRUE(music[12].ends_with("normalize=0" + gain + "[a]")) << music[12];
  EXPECT_EQ(music.back(), "file:/o/out.mp4");

  Args ambient = ambient_mix_args("/t/voiced.mp4", 0.45, 6, gain, "/o/out.mp4");
  EXPECT_EQ(ambient.size(), 23u);  // 21, plus the voiced input's protocol whitelist
  // The bed is not a file but a generated source, so it gets no whitelist. Its expression is at
  // index 8 and the filter graph at index 10.
  EXPECT_EQ(Args(ambient.begin(), ambient.begin() + 8),
            (Args{"-y", "-protocol_whitelist", "file", "-i", "file:/t/voiced.mp4", "-f", "lavfi", "-i"}));
  // A bed with body: three-note chords and a kick, not two steady tones.
  for (const char* part : {"aevalsrc=", "220", "277.18", "329.63", "174.61", "293.66", "mod(t,0.6)", "mod(t,4.8)"})
    EXPECT_NE(ambient[8].find(part), std::string::npos) << part;
  EXPECT_EQ(ambient[9], "-filter_complex");
  const std::string& graph = ambient[10];
  // For 6 seconds the fade-out starts at 6 - 1.5 = 4.5.
  EXPECT_TRUE(graph.starts_with("[1:a]afade=t=in:d=1.2,afade=t=out:st=4.5:d=1.5,volume=0.45,")) << graph;
  // The compressor takes a second signal as its control, so the bed is turned down according to
  // that signal's level.
  EXPECT_NE(graph.find("[bed][sc]sidechaincompress="), std::string::npos) << graph;
  EXPECT_TRUE(graph.ends_with("normalize=0" + gain + "[a]")) << graph;
  // A short reel fades over half its length each way.
  EXPECT_TRUE(ambient_mix_args("/t/v.mp4", 0.2, 2, gain, "/o/o.mp4")[10].starts_with(
      "[1:a]afade=t=in:d=1,afade=t=out:st=1:d=1,volume=0.2,"));
  EXPECT_EQ(ambient.back(), "file:/o/out.mp4");

  // The measuring pass writes nothing but the meter's file.
  Args measure = ambient_mix_args("/t/v.mp4", 0.2, 6, loudness_measure_tail("/t/it's:odd/loudness.txt"), "");
  EXPECT_EQ(Args(measure.end() - 5, measure.end()), (Args{"-map", "[a]", "-f", "null", "-"}));
  EXPECT_NE(measure[10].find(",ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file='"), std::string::npos);
}

TEST(MusicPasses, TheMeasuredLoudnessSetsOneGain) {
  // The meter prints a running value, so the last line counts: -24.978 needs 9.978 dB to reach
  // -15. A loud mix is lowered in the same way, -9.5 by 5.5. At -70 the gain is 0 and not 55, and
  // a reading that is missing or not a number also gives 0.
  struct Case {
    const char* meter;
    std::optional<double> loudness;
    double gain;
  } cases[] = {
      {"frame:0 pts:0\nlavfi.r128.I=-70.000\nframe:1\nlavfi.r128.I=-24.978\n", -24.978, 9.978},
      {"lavfi.r128.I=-9.5\n", -9.5, -5.5},
      {"lavfi.r128.I=-70.000\n", -70, 0},  // silence stays silence
      {"", std::nullopt, 0},
      {"lavfi.r128.I=nan\n", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(measured_loudness(c.meter), c.loudness) << c.meter;
    EXPECT_NEAR(loudness_gain_db(measured_loudness(c.meter)), c.gain, 1e-9) << c.meter;
  }
}

TEST(MusicPasses, OnlyAnExistingLocalFileIsMixed) {
  test::TempDir dir;
  test::write_file(dir / "song.mp3", "x");
  // The path is trimmed before the file is looked up, and the trimmed form is what comes back.
  EXPECT_EQ(usable_music_file("  " + (dir / "song.mp3").string() + "\n"), (dir / "song.mp3").string());
  EXPECT_EQ(usable_music_file((dir / "missing.mp3").string()), std::nullopt);
  EXPECT_EQ(usable_music_file(std::string("   ")), std::nullopt);
  EXPECT_EQ(usable_music_file(std::nullopt), std::nullopt);
  // An address is refused like a missing file, with no value instead of an error.
  EXPECT_EQ(usable_music_file(std::string("http://127.0.0.1:9/song.mp3")), std::nullopt);
}

}  // namespace
}  // namespace render_args_test
}  // namespace zem
