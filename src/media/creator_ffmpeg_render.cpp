/*
 * Renders a list of scenes into one MP4 by running ffmpeg step by step, with intermediate files in
 * a temporary folder. render_scene_video checks the request and prepares the folders, then hands
 * over to SceneRender::run, which encodes a clip per scene, joins the clips by stream copy and,
 * when music is wanted, mixes in two passes: one measures the loudness, the next applies the gain.
 * The argument builders are free functions that start nothing themselves. Cancelling works through
 * FfmpegState: the marks are taken between scenes, after a failed scene and at the end, so a
 * killed ffmpeg is reported as cancelled and not as an error.
 */
#include "media/creator_ffmpeg_render.hpp"
#include "media/media_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "media/creator_ffmpeg.hpp"
#include "media/creator_ffmpeg_captions.hpp"

namespace zem::media {

namespace fs = std::filesystem;

namespace {

// The picture is used twice: once enlarged to cover the frame, cropped and blurred, and once
// fitted whole and centred on top. A 1920x1080 source gives a front of about 1080x608 with blurred
// bands above and below.
constexpr char kSceneGraph[] =
    "split=2[bg][fg];[bg]scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,"
    "boxblur=20:2[back];[fg]scale=1080:1920:force_original_aspect_ratio=decrease[front];"
    "[back][front]overlay=(W-w)/2:(H-h)/2";
// Both tails end in 30 fps and yuv420p, because the later join copies the streams and needs clips
// of one format.
constexpr char kVideoTail[] = ",fps=30,format=yuv420p";
// d=1 makes one output frame per input frame, and the zoom carries over between them. It grows by
// 0.0004 a frame, so it reaches 1.08 after 200 frames, about 6.7 s at 30 fps, and then holds.
constexpr char kImageTail[] =
    ",zoompan=z='min(zoom+0.0004,1.08)':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1080x1920:fps=30,"
    "format=yuv420p";

// Every mixed reel ends at the loudness of social video: the mix is
// measured once (EBU R128 integrated loudness, written to a file in the
// render's folder), then made again with the one gain that brings it to
// -15 LUFS and a limiter that holds its peaks 2 dB under full scale.
constexpr double kTargetLufs = -15;
// 20*log10(0.794) is about -2 dB. level=disabled turns off the filter's automatic levelling, which
// would otherwise shift the loudness the gain has just set.
constexpr char kLimiter[] = "alimiter=limit=0.794:attack=5:release=50:level=disabled";

// A music file comes in at whatever level it was mastered: it is first
// brought to a bed's loudness (-20 LUFS before the volume), so a quiet track
// is heard and a loud one does not bury the voice.
constexpr char kMusicGraph[] =
    "[1:a]aformat=sample_rates=44100:channel_layouts=stereo,loudnorm=I=-20:TP=-2:LRA=11,aresample=44100,"
    "volume={},aformat=sample_rates=44100:channel_layouts=stereo[bg];[0:a]aformat=sample_rates="
    "44100:channel_layouts=stereo,asplit=2[vo][sc];[bg][sc]sidechaincompress=threshold=0.02:ratio=10:"
    "attack=15:release=350[duck];[vo][duck]amix=inputs=2:duration=first:dropout_transition=0:"
    "normalize=0";

// The generated bed: four triangle chords (A, G, F, G), each 4.8 s with its
// own swell and a sustain that falls to 45 %, and a kick every 0.6 s (a
// sine falling from 110 toward 42 Hz, decaying within about 0.22 s). It
// fades in over 1.2 s, out over the last 1.5 s, and steps aside while the
// scenes speak.
constexpr char kAmbientBed[] =
    "aevalsrc='st(0,mod(floor(t/4.8),4));st(1,mod(t,4.8));"
    "st(2,min(ld(1)/0.5,1)*(0.45+0.55*exp(-ld(1)/1.6))*min(1,(4.8-ld(1))/0.2));st(3,mod(t,0.6));"
    "0.22*ld(2)*(asin(sin(2*PI*if(eq(ld(0),0),220,if(eq(ld(0),2),174.61,196))*t))"
    "+asin(sin(2*PI*if(eq(ld(0),0),277.18,if(eq(ld(0),2),220,246.94))*t))"
    "+asin(sin(2*PI*if(eq(ld(0),1),293.66,if(eq(ld(0),2),261.63,329.63))*t)))/PI"
    "+0.5*exp(-ld(3)/0.055)*sin(2*PI*(42*ld(3)+68*0.045*(1-exp(-ld(3)/0.045))))':s=44100:c=mono";
// The placeholders are, in order, fade-in length, fade-out start, fade-out length and volume;
// ambient_graph fills them in that order. The voice is split in two: one copy is heard, the other
// drives the compressor that ducks the bed.
constexpr char kAmbientGraph[] =
    "[1:a]afade=t=in:d={},afade=t=out:st={}:d={},volume={},aformat=sample_rates=44100:channel_layouts="
    "stereo[bed];[0:a]aformat=sample_rates=44100:channel_layouts=stereo,asplit=2[voice][sc];[bed][sc]"
    "sidechaincompress=threshold=0.02:ratio=10:attack=15:release=350[duck];[voice][duck]amix=inputs=2:"
    "duration=first:dropout_transition=0:normalize=0";

// The inputs of a mix, then its graph (with `tail` and the "[a]" label) and
// either the output file or, for `output` empty, no output at all.
std::vector<std::string> mix_args(std::vector<std::string> a, const std::string& graph, const std::string& tail,
                                  const std::string& output) {
  // The tail continues the last filter of the graph, so it has to begin with a comma; "[a]" then
  // names its result for -map.
  a.insert(a.end(), {"-filter_complex", graph + tail + "[a]"});
  if (output.empty()) {
    // The null muxer discards the mix. The measuring pass delivers its result through the file
    // named in the tail.
    a.insert(a.end(), {"-map", "[a]", "-f", "null", "-"});
    return a;
  }
  // The joined picture is copied and only the sound is encoded again, so mixing costs no picture
  // quality.
  a.insert(a.end(), {"-map", "0:v:0", "-map", "[a]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest",
                     ffmpeg_file_url(output)});
  return a;
}

// The order of the inputs is fixed by the graph: [0:a] is the joined reel and [1:a] the music.
// -stream_loop applies to the input after it, so it must stand between the two. The endless music
// stops because amix uses duration=first.
std::vector<std::string> music_inputs(const std::string& voiced, const std::string& music) {
  std::vector<std::string> a = {"-n"};
  append_file_input(a, voiced);
  a.insert(a.end(), {"-stream_loop", "-1"});
  append_file_input(a, music);
  return a;
}

// The bed is input 1, just as a music file would be. Its source has no end of its own; amix with
// duration=first ends it with the voice.
std::vector<std::string> ambient_inputs(const std::string& voiced) {
  std::vector<std::string> a = {"-y"};
  append_file_input(a, voiced);
  a.insert(a.end(), {"-f", "lavfi", "-i", kAmbientBed});
  return a;
}

// Each fade is capped at half the length so that the two don't overlap. For 10 s the fade-in is
// 1.2 s and the fade-out starts at 8.5; for 2 s both last 1 s and meet at 1. A length that is not
// finite or not positive counts as 0.
std::string ambient_graph(double volume, double seconds) {
  const double length = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  const double fade_in = std::min(1.2, length / 2);
  const double fade_out = std::min(1.5, length / 2);
  return fmt::format(kAmbientGraph, ffmpeg_number(fade_in), ffmpeg_number(length - fade_out),
                     ffmpeg_number(fade_out), ffmpeg_number(volume));
}

// A file that can't be opened gives an empty text, which measured_loudness turns into no value and
// loudness_gain_db into a gain of 0.
std::string read_text(const fs::path& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rbe")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// Anything at the path, a dangling link included.
bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike entry_exists: a dangling link is not readable here, though it does occupy
// its name there.
bool metadata_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}


std::string error_code_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// The error is dropped on purpose of the signature: a folder that can't be removed does not change
// the render's outcome.
void remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A missing or non-finite volume becomes the fallback. Others are held between 0.02 and `high`, so
// a request for 0 still leaves the music faintly present.
double clamp_volume(std::optional<double> volume, double fallback, double high) {
  double v = volume.value_or(fallback);
  if (!std::isfinite(v)) return fallback;
  return std::clamp(v, 0.02, high);
}

// The renderer's steps, sharing the request, the state and the folder.
class SceneRender {
 public:
  // The app, the state and the request are kept by reference and must outlive the object. The
  // ffmpeg path and the folder are its own copies.
  SceneRender(ipc::AppHandle& app, FfmpegState& state, const RenderRequest& request, std::string ffmpeg,
              fs::path temp_dir)
      : app_(app), state_(state), req_(request), ffmpeg_(std::move(ffmpeg)), temp_(std::move(temp_dir)) {}

  // Runs the steps in order: clips, list, join, optional mix, clean-up, event. The folder is gone
  // once a render has ended, so an object is good for one run.
  Result<RenderOutcome> run() {
    const std::size_t total = req_.scenes.size();
    std::vector<std::string> clips;
    clips.reserve(total);
    const std::optional<std::string> font = pick_caption_font();

    for (std::size_t i = 0; i < total; ++i) {
      // Taking the mark also erases it, so it can't cancel a later render that uses the same id.
      if (state_.take_cancel_mark(req_.call_id)) return end_early(RenderOutcome::was_cancelled());
      const FfmpegScene& scene = req_.scenes[i];
      const double duration = scene_duration(scene.duration_seconds);
      const std::string clip = (temp_ / scene_clip_name(i)).string();

      auto media = scene_media(scene);
      if (!media) return end_early(RenderOutcome::failed(fmt::format("Scene {}: {}", i + 1, media.message())));
      std::string captions;
      // Without a caption font the scenes are still rendered, just without captions.
      if (font) {
        auto suffix = write_scene_captions(scene, duration, *font, clip);
        if (!suffix) return end_early(RenderOutcome::failed(fmt::format("Scene {}: {}", i + 1, suffix.message())));
        captions = suffix->value_or("");
      }

      auto ran = run_ffmpeg(ffmpeg_, scene_ffmpeg_args(*media, duration, captions, clip), state_, req_.call_id);
      if (!ran) {
        // A cancel kills ffmpeg, which looks like a failed run from here. The mark is therefore
        // checked before the failure is reported.
        if (state_.take_cancel_mark(req_.call_id)) return end_early(RenderOutcome::was_cancelled());
        return end_early(RenderOutcome::failed(fmt::format("Scene {} render failed: {}", i + 1, ran.message())));
      }
      clips.push_back(clip);
      // Sent once the clip is finished, counting from 1: three scenes give 1, 2 and 3 of 3. The
      // join and the mix send no progress of their own.
      Json progress = Json::object();
      progress["callId"] = req_.call_id;
      progress["sceneIndex"] = i + 1;
      progress["totalScenes"] = total;
      app_.emit("creator-ffmpeg-progress", progress);
    }

    const std::string list = (temp_ / "concat.txt").string();
    if (auto written = write_list(list, concat_list_text(clips)); !written)
      return fail("Failed to write concat list: {}", written.message());

    // A usable music file wins over the generated bed. A path that can't be used is no error: the
    // bed takes over if it was requested, otherwise the reel gets no music.
    const std::optional<std::string> music = usable_music_file(req_.bgm_path);
    const bool mixing = music || req_.generate_ambient_bgm;
    const std::string voiced = (temp_ / "voiced.mp4").string();
    // Without a mix the join writes the final file directly; with one it writes to the temporary
    // folder and the mix produces the final file.
    const std::string& join_target = mixing ? voiced : req_.output_path;

    // Starts as success and is replaced when the join or the mix fails; a cancel mark overrides
    // both below.
    RenderOutcome outcome = RenderOutcome::succeeded(req_.output_path);
    if (auto joined = write_output(concat_args(list, join_target), join_target); !joined) {
      outcome = RenderOutcome::failed(fmt::format("Final concat failed: {}", joined.message()));
    } else if (music || req_.generate_ambient_bgm) {
      const double volume = music ? music_file_volume(req_.bgm_volume) : ambient_volume(req_.bgm_volume);
      // Both passes build their arguments here with the same inputs, volume and graph, so the
      // loudness measured is that of the mix that gets written. Just the tail and the output
      // differ.
      auto args = [&](const std::string& tail, const std::string& output) {
        return music ? music_mix_args(voiced, *music, volume, tail, output)
                     : ambient_mix_args(voiced, volume, total_seconds(), tail, output);
      };
      const std::string measure = (temp_ / "loudness.txt").string();
      Status mixed = run_ffmpeg(ffmpeg_, args(loudness_measure_tail(measure), ""), state_, req_.call_id);
      if (mixed) {
        // The meter file is complete once the first pass has ended. A reading of -21.3 LUFS gives
        // a gain of 6.3 dB.
        const double gain = loudness_gain_db(measured_loudness(read_text(measure)));
        mixed = write_output(args(loudness_gain_tail(gain), req_.output_path), req_.output_path);
      }
      if (!mixed)
        outcome = RenderOutcome::failed((music ? "Background music mix failed: " : "Generated ambient music mix failed: ") +
                                        mixed.message());
    }

    remove_tree(temp_);
    // A cancel during the join or the mix has shown up as a failed pass; the mark turns that into
    // cancelled.
    if (state_.take_cancel_mark(req_.call_id)) outcome = RenderOutcome::was_cancelled();
    emit_ffmpeg_done(app_, req_.call_id, outcome.success, outcome.cancelled);
    return outcome;
  }

 private:
  // Every clip lasts exactly its scene's duration.
  double total_seconds() const {
    // Uses the same clamped durations as the clips: scenes of 0.2 s and 4 s add up to 4.5 s. With
    // the raw values the fade-out would start too early.
    double sum = 0;
    for (const auto& scene : req_.scenes) sum += scene_duration(scene.duration_seconds);
    return sum;
  }

  // The way out of the scene loop: it cleans up and sends the completion event as the end of run
  // does.
  RenderOutcome end_early(RenderOutcome outcome) {
    remove_tree(temp_);
    emit_ffmpeg_done(app_, req_.call_id, outcome.success, outcome.cancelled);
    return outcome;
  }

  // A pass that writes `target`: when it fails, a file it left behind is
  // removed, so a retry under the same name is not refused as existing.
  Status write_output(const std::vector<std::string>& args, const std::string& target) {
    // Looked up before the run, so that a file which was already there, and which made ffmpeg
    // refuse under -n, is not deleted.
    const bool existed = entry_exists(target);
    auto ran = run_ffmpeg(ffmpeg_, args, state_, req_.call_id);
    if (!ran && !existed && entry_exists(target)) ::unlink(target.c_str());
    return ran;
  }

  static Status write_list(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) return Error(last_os_error_text());
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved at once, because fclose may overwrite errno.
    int err = errno;
    // Buffered bytes may not reach the disk until the close, so a full disk can show up here
    // first. An earlier write error keeps precedence.
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) return Error(os_error_text(err));
    return {};
  }

  ipc::AppHandle& app_;
  FfmpegState& state_;
  const RenderRequest& req_;
  const std::string ffmpeg_;
  const fs::path temp_;
};

}  // namespace

// The four keys are present in each outcome; a text that does not apply is "" and not null.
Json RenderOutcome::to_json() const {
  Json j = Json::object();
  j["success"] = success;
  j["cancelled"] = cancelled;
  j["outputPath"] = output_path;
  j["error"] = error;
  return j;
}

fs::path render_temp_dir(const fs::path& temp_root, std::string_view call_id) {
  return temp_root / fmt::format("zem-creator-render-{}", call_id);
}

// Zero and negative durations also become 0.5; 4 stays 4. The captions, the encode and the bed's
// length use this value and so agree.
double scene_duration(double duration_seconds) { return std::max(duration_seconds, 0.5); }

// The index counts from 0, while messages and progress count from 1. The join order comes from the
// list file, not from these names.
std::string scene_clip_name(std::size_t index) { return fmt::format("scene_{:04}.mp4", index); }

// A video wins when a scene has both. Blank paths count as absent, so a scene with a blank video
// path falls back to its image.
Result<SceneMedia> scene_media(const FfmpegScene& scene) {
  SceneMedia media;
  const std::string video = scene.video_path ? std::string(trim_unicode(*scene.video_path)) : "";
  const std::string image(trim_unicode(scene.image_path));
  if (!video.empty()) {
    media.is_video = true;
    media.visual = video;
  } else if (!image.empty()) {
    media.visual = image;
  } else {
    return fail("Each scene needs an image or a video clip.");
  }
  if (scene.audio_path && !trim_unicode(*scene.audio_path).empty()) media.audio = *scene.audio_path;
  // The null pointer stands for a silent scene and is skipped.
  for (const std::string* path : {&media.visual, media.audio ? &*media.audio : nullptr}) {
    if (path && !is_local_absolute(*path))
      return fail("Only local files given by their absolute path can be used: {}", *path);
  }
  return media;
}

// The caption suffix is appended after this, so captions are drawn on the finished frame and do
// not zoom with the image.
std::string scene_video_filter(bool is_video) {
  return std::string(kSceneGraph) + (is_video ? kVideoTail : kImageTail);
}

// Input 0 is the picture and input 1 the sound, whichever kinds they are, so the two -map options
// fit each scene. Options for an input must come before that input.
std::vector<std::string> scene_ffmpeg_args(const SceneMedia& media, double duration,
                                           const std::string& caption_suffix,
                                           const std::string& clip_path) {
  const std::string seconds = ffmpeg_number(duration);
  std::vector<std::string> a = {"-y"};
  if (media.is_video) {
    // Repeats a video shorter than its scene; -t below cuts the clip to length.
    a.insert(a.end(), {"-stream_loop", "-1"});
  } else {
    a.insert(a.end(), {"-loop", "1"});
    // The image reader takes "%d" in a file name as a numbered sequence and
    // would read other files of the folder: such a name is read as itself.
    if (fs::path(media.visual).filename().string().find('%') != std::string::npos)
      a.insert(a.end(), {"-f", "image2", "-pattern_type", "none"});
  }
  append_file_input(a, media.visual);
  // A scene without audio gets generated silence, since the clips need the same streams to be
  // joined by copying.
  if (media.audio) append_file_input(a, *media.audio);
  else a.insert(a.end(), {"-f", "lavfi", "-t", seconds, "-i", "anullsrc=r=44100:cl=stereo"});
  a.insert(a.end(), {"-map", "0:v:0", "-map", "1:a:0", "-vf", scene_video_filter(media.is_video) + caption_suffix,
                     "-c:v", "libx264"});
  if (!media.is_video) a.insert(a.end(), {"-tune", "stillimage"});
  // apad extends the sound with silence without end and -t cuts it: 3 s of speech in a 5 s scene
  // is followed by 2 s of silence.
  a.insert(a.end(), {"-preset", "veryfast", "-pix_fmt", "yuv420p", "-ar", "44100", "-ac", "2", "-c:a", "aac",
                     "-b:a", "192k", "-af", "apad", "-t", seconds, ffmpeg_file_url(clip_path)});
  return a;
}

// Inside single quotes the quote itself can't be escaped, so it is closed, written as \' and
// opened again: it's.mp4 becomes 'it'\''s.mp4'. Lines are separated by a newline, with none after
// the last.
std::string concat_list_text(const std::vector<std::string>& clips) {
  std::string text;
  for (const auto& clip : clips) {
    if (!text.empty()) text.push_back('\n');
    text += "file '";
    for (char c : clip) {
      if (c == '\'') text += "'\\''";
      else text.push_back(c);
    }
    text.push_back('\'');
  }
  return text;
}

// "-safe 0" is needed because the list holds absolute paths, which the concat demuxer refuses by
// default. -n keeps ffmpeg from replacing an existing target.
std::vector<std::string> concat_args(const std::string& list_path, const std::string& target) {
  std::vector<std::string> a = {"-n", "-f", "concat", "-safe", "0"};
  append_file_input(a, list_path);
  a.insert(a.end(), {"-c", "copy", ffmpeg_file_url(target)});
  return a;
}

std::optional<std::string> usable_music_file(const std::optional<std::string>& bgm_path) {
  if (!bgm_path) return std::nullopt;
  std::string path(trim_unicode(*bgm_path));
  if (!is_local_absolute(path) || !metadata_readable(path)) return std::nullopt;
  return path;
}

// 0.35 when the volume is missing or not finite, at most 1.
double music_file_volume(std::optional<double> volume) { return clamp_volume(volume, 0.35, 1.0); }
// The bed is capped lower than a file: a request for 0.8 gives 0.45.
double ambient_volume(std::optional<double> volume) { return clamp_volume(volume, 0.22, 0.45); }

// ebur128 attaches its readings to the audio frames, and ametadata prints the integrated one to
// the file. The path sits inside a filter graph, hence the escaping.
std::string loudness_measure_tail(const std::string& measure_file) {
  return ",ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file='" + escape_filter_path(measure_file) + "'";
}

// The gain is rounded to hundredths of a dB. It comes before the limiter, so peaks it raises are
// still caught.
std::string loudness_gain_tail(double gain_db) {
  return fmt::format(",volume={}dB,{}", ffmpeg_number(std::round(gain_db * 100) / 100), kLimiter);
}

// The integrated value is a running one, so the last entry covers the whole mix: after "=-23.1"
// and "=-21.3" the result is -21.3.
std::optional<double> measured_loudness(std::string_view text) {
  constexpr std::string_view key = "lavfi.r128.I=";
  const auto at = text.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  // If no newline follows, find returns npos, the length becomes huge and substr stops at the end
  // of the text.
  const std::string value(text.substr(at + key.size(), text.find('\n', at) - at - key.size()));
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // Rejects text without a number as well as "nan" and "-inf", which strtod does parse.
  if (end == value.c_str() || !std::isfinite(v)) return std::nullopt;
  return v;
}

double loudness_gain_db(std::optional<double> measured) {
  // Silence (the meter's floor is -70) is left as it is.
  if (!measured || *measured <= -69.9) return 0;
  // -21.3 gives +6.3 and -9 gives -6. A very quiet mix at -60 would need 45 and gets 40.
  return std::clamp(kTargetLufs - *measured, -40.0, 40.0);
}

std::vector<std::string> music_mix_args(const std::string& voiced, const std::string& music, double volume,
                                        const std::string& tail, const std::string& output) {
  return mix_args(music_inputs(voiced, music), fmt::format(kMusicGraph, ffmpeg_number(volume)), tail, output);
}

std::vector<std::string> ambient_mix_args(const std::string& voiced, double volume, double seconds,
                                          const std::string& tail, const std::string& output) {
  return mix_args(ambient_inputs(voiced), ambient_graph(volume, seconds), tail, output);
}

// The request is checked before anything is created on disk. The order matters at the end too: the
// run folder and the output's parent must exist before the first ffmpeg starts.
Result<RenderOutcome> render_scene_video(ipc::AppHandle& app, FfmpegState& state, const RenderRequest& req) {
  ZEM_CHECK(check_render_id(req.call_id));
  if (req.scenes.empty()) return fail("At least one scene is required to render.");
  if (!is_local_absolute(req.output_path)) return fail("Choose an absolute path for the output file.");
  if (entry_exists(req.output_path))
    return fail("Output already exists. Choose a new file name to avoid overwriting it.");
  auto ffmpeg = ZEM_TRY(resolve_ffmpeg_path(req.ffmpeg_path));
  if (!ffmpeg) return fail("FFmpeg not found. Select an executable in Creator or add it to PATH.");
  // Honours a cancel that came in before the render began, before folders are made.
  if (state.take_cancel_mark(req.call_id)) return RenderOutcome::was_cancelled();

  auto root = app.folders().ensure_temp_root();
  if (!root) return fail("Failed to create temp render directory: {}", root.message());
  // The helper takes the root and a bare name, so just the last part of render_temp_dir's path is
  // passed.
  auto made = ensure_private_run_folder(*root, render_temp_dir(*root, req.call_id).filename().string());
  if (!made) return fail("Failed to create temp render directory: {}", made.message());
  const fs::path temp = *made;
  std::error_code ec;

  const fs::path parent = fs::path(req.output_path).parent_path();
  if (!parent.empty()) {
    // Existing folders are no error here; ec is set when one can't be made.
    fs::create_directories(parent, ec);
    if (ec) return fail("Failed to create the output folder: {}", error_code_text(ec));
  }
  return SceneRender(app, state, req, std::move(*ffmpeg), temp).run();
}

}  // namespace zem::media
