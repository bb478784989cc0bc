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

constexpr char kSceneGraph[] =
    "split=2[bg][fg];[bg]scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,"
    "boxblur=20:2[back];[fg]scale=1080:1920:force_original_aspect_ratio=decrease[front];"
    "[back][front]overlay=(W-w)/2:(H-h)/2";
constexpr char kVideoTail[] = ",fps=30,format=yuv420p";
constexpr char kImageTail[] =
    ",zoompan=z='min(zoom+0.0004,1.08)':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1080x1920:fps=30,"
    "format=yuv420p";

constexpr char kMusicGraph[] =
    "[1:a]volume={},aformat=sample_rates=44100:channel_layouts=stereo[bg];[0:a]aformat=sample_rates="
    "44100:channel_layouts=stereo,asplit=2[vo][sc];[bg][sc]sidechaincompress=threshold=0.02:ratio=10:"
    "attack=15:release=350[duck];[vo][duck]amix=inputs=2:duration=first:dropout_transition=0:"
    "normalize=0[a]";
constexpr char kAmbientGraph[] =
    "[1:a][2:a]amix=inputs=2:duration=longest:normalize=0,lowpass=f=1200,volume={},aformat="
    "sample_rates=44100:channel_layouts=stereo[bed];[0:a]aformat=sample_rates=44100:channel_layouts="
    "stereo[voice];[voice][bed]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[a]";

// Anything at the path, a dangling link included.
bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool metadata_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}


std::string error_code_text(const std::error_code& ec) { return os_error_text(ec.value()); }

void remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

double clamp_volume(std::optional<double> volume, double fallback, double high) {
  double v = volume.value_or(fallback);
  if (!std::isfinite(v)) return fallback;
  return std::clamp(v, 0.02, high);
}

// The renderer's steps, sharing the request, the state and the folder.
class SceneRender {
 public:
  SceneRender(ipc::AppHandle& app, FfmpegState& state, const RenderRequest& request, std::string ffmpeg,
              fs::path temp_dir)
      : app_(app), state_(state), req_(request), ffmpeg_(std::move(ffmpeg)), temp_(std::move(temp_dir)) {}

  Result<RenderOutcome> run() {
    const std::size_t total = req_.scenes.size();
    std::vector<std::string> clips;
    clips.reserve(total);
    const std::optional<std::string> font = pick_caption_font();

    for (std::size_t i = 0; i < total; ++i) {
      if (state_.take_cancel_mark(req_.call_id)) return end_early(RenderOutcome::was_cancelled());
      const FfmpegScene& scene = req_.scenes[i];
      const double duration = scene_duration(scene.duration_seconds);
      const std::string clip = (temp_ / scene_clip_name(i)).string();

      auto media = scene_media(scene);
      if (!media) return end_early(RenderOutcome::failed(fmt::format("Scene {}: {}", i + 1, media.message())));
      std::string captions;
      if (font) {
        auto suffix = write_scene_captions(scene, duration, *font, clip);
        if (!suffix) return end_early(RenderOutcome::failed(fmt::format("Scene {}: {}", i + 1, suffix.message())));
        captions = suffix->value_or("");
      }

      auto ran = run_ffmpeg(ffmpeg_, scene_ffmpeg_args(*media, duration, captions, clip), state_, req_.call_id);
      if (!ran) {
        if (state_.take_cancel_mark(req_.call_id)) return end_early(RenderOutcome::was_cancelled());
        return end_early(RenderOutcome::failed(fmt::format("Scene {} render failed: {}", i + 1, ran.message())));
      }
      clips.push_back(clip);
      Json progress = Json::object();
      progress["callId"] = req_.call_id;
      progress["sceneIndex"] = i + 1;
      progress["totalScenes"] = total;
      app_.emit("creator-ffmpeg-progress", progress);
    }

    const std::string list = (temp_ / "concat.txt").string();
    if (auto written = write_list(list, concat_list_text(clips)); !written)
      return fail("Failed to write concat list: {}", written.message());

    const std::optional<std::string> music = usable_music_file(req_.bgm_path);
    const bool mixing = music || req_.generate_ambient_bgm;
    const std::string voiced = (temp_ / "voiced.mp4").string();
    const std::string& join_target = mixing ? voiced : req_.output_path;

    RenderOutcome outcome = RenderOutcome::succeeded(req_.output_path);
    if (auto joined = write_output(concat_args(list, join_target), join_target); !joined) {
      outcome = RenderOutcome::failed(fmt::format("Final concat failed: {}", joined.message()));
    } else if (music) {
      auto args = music_mix_args(voiced, *music, music_file_volume(req_.bgm_volume), req_.output_path);
      if (auto mixed = write_output(args, req_.output_path); !mixed)
        outcome = RenderOutcome::failed(fmt::format("Background music mix failed: {}", mixed.message()));
    } else if (req_.generate_ambient_bgm) {
      auto args = ambient_mix_args(voiced, ambient_volume(req_.bgm_volume), req_.output_path);
      if (auto mixed = write_output(args, req_.output_path); !mixed)
        outcome = RenderOutcome::failed(fmt::format("Generated ambient music mix failed: {}", mixed.message()));
    }

    remove_tree(temp_);
    if (state_.take_cancel_mark(req_.call_id)) outcome = RenderOutcome::was_cancelled();
    emit_ffmpeg_done(app_, req_.call_id, outcome.success, outcome.cancelled);
    return outcome;
  }

 private:
  RenderOutcome end_early(RenderOutcome outcome) {
    remove_tree(temp_);
    emit_ffmpeg_done(app_, req_.call_id, outcome.success, outcome.cancelled);
    return outcome;
  }

  // A pass that writes `target`: when it fails, a file it left behind is
  // removed, so a retry under the same name is not refused as existing.
  Status write_output(const std::vector<std::string>& args, const std::string& target) {
    const bool existed = entry_exists(target);
    auto ran = run_ffmpeg(ffmpeg_, args, state_, req_.call_id);
    if (!ran && !existed && entry_exists(target)) ::unlink(target.c_str());
    return ran;
  }

  static Status write_list(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) return Error(last_os_error_text());
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = errno;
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

double scene_duration(double duration_seconds) { return std::max(duration_seconds, 0.5); }

std::string scene_clip_name(std::size_t index) { return fmt::format("scene_{:04}.mp4", index); }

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
  for (const std::string* path : {&media.visual, media.audio ? &*media.audio : nullptr}) {
    if (path && !is_local_absolute(*path))
      return fail("Only local files given by their absolute path can be used: {}", *path);
  }
  return media;
}

std::string scene_video_filter(bool is_video) {
  return std::string(kSceneGraph) + (is_video ? kVideoTail : kImageTail);
}

std::vector<std::string> scene_ffmpeg_args(const SceneMedia& media, double duration,
                                           const std::string& caption_suffix,
                                           const std::string& clip_path) {
  const std::string seconds = ffmpeg_number(duration);
  std::vector<std::string> a = {"-y"};
  if (media.is_video) {
    a.insert(a.end(), {"-stream_loop", "-1"});
  } else {
    a.insert(a.end(), {"-loop", "1"});
    // The image reader takes "%d" in a file name as a numbered sequence and
    // would read other files of the folder: such a name is read as itself.
    if (fs::path(media.visual).filename().string().find('%') != std::string::npos)
      a.insert(a.end(), {"-f", "image2", "-pattern_type", "none"});
  }
  append_file_input(a, media.visual);
  if (media.audio) append_file_input(a, *media.audio);
  else a.insert(a.end(), {"-f", "lavfi", "-t", seconds, "-i", "anullsrc=r=44100:cl=stereo"});
  a.insert(a.end(), {"-map", "0:v:0", "-map", "1:a:0", "-vf", scene_video_filter(media.is_video) + caption_suffix,
                     "-c:v", "libx264"});
  if (!media.is_video) a.insert(a.end(), {"-tune", "stillimage"});
  a.insert(a.end(), {"-preset", "veryfast", "-pix_fmt", "yuv420p", "-ar", "44100", "-ac", "2", "-c:a", "aac",
                     "-b:a", "192k", "-af", "apad", "-t", seconds, ffmpeg_file_url(clip_path)});
  return a;
}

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

double music_file_volume(std::optional<double> volume) { return clamp_volume(volume, 0.35, 1.0); }
double ambient_volume(std::optional<double> volume) { return clamp_volume(volume, 0.22, 0.45); }

std::vector<std::string> music_mix_args(const std::string& voiced, const std::string& music, double volume,
                                        const std::string& output) {
  std::vector<std::string> a = {"-n"};
  append_file_input(a, voiced);
  a.insert(a.end(), {"-stream_loop", "-1"});
  append_file_input(a, music);
  a.insert(a.end(), {"-filter_complex", fmt::format(kMusicGraph, ffmpeg_number(volume)), "-map", "0:v", "-map",
                     "[a]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest", ffmpeg_file_url(output)});
  return a;
}

std::vector<std::string> ambient_mix_args(const std::string& voiced, double volume, const std::string& output) {
  std::vector<std::string> a = {"-y"};
  append_file_input(a, voiced);
  a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=110:sample_rate=44100,volume=0.20", "-f", "lavfi", "-i",
                     "sine=frequency=164.81:sample_rate=44100,volume=0.12", "-filter_complex",
                     fmt::format(kAmbientGraph, ffmpeg_number(volume)), "-map", "0:v:0", "-map", "[a]", "-c:v",
                     "copy", "-c:a", "aac", "-b:a", "192k", "-shortest", ffmpeg_file_url(output)});
  return a;
}

Result<RenderOutcome> render_scene_video(ipc::AppHandle& app, FfmpegState& state, const RenderRequest& req) {
  ZEM_CHECK(check_render_id(req.call_id));
  if (req.scenes.empty()) return fail("At least one scene is required to render.");
  if (!is_local_absolute(req.output_path)) return fail("Choose an absolute path for the output file.");
  if (entry_exists(req.output_path))
    return fail("Output already exists. Choose a new file name to avoid overwriting it.");
  auto ffmpeg = ZEM_TRY(resolve_ffmpeg_path(req.ffmpeg_path));
  if (!ffmpeg) return fail("FFmpeg not found. Select an executable in Creator or add it to PATH.");
  if (state.take_cancel_mark(req.call_id)) return RenderOutcome::was_cancelled();

  auto root = app.folders().ensure_temp_root();
  if (!root) return fail("Failed to create temp render directory: {}", root.message());
  auto made = ensure_private_run_folder(*root, render_temp_dir(*root, req.call_id).filename().string());
  if (!made) return fail("Failed to create temp render directory: {}", made.message());
  const fs::path temp = *made;
  std::error_code ec;

  const fs::path parent = fs::path(req.output_path).parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail("Failed to create the output folder: {}", error_code_text(ec));
  }
  return SceneRender(app, state, req, std::move(*ffmpeg), temp).run();
}

}  // namespace zem::media
