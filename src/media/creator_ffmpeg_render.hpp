// The scene renderer: an ordered list of image and video scenes becomes one
// vertical 1080x1920 MP4 (H.264 yuv420p at 30 fps, AAC stereo 44.1 kHz).
// Each scene is encoded into its own clip in the render's temporary folder,
// the clips are joined without re-encoding, and a last pass may mix music
// under the scene audio (a music file or a generated bed, both ducked
// under the voices) and brings the mix to social-video loudness.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"
#include "media/creator_ffmpeg_scene.hpp"
#include "media/ffmpeg_state.hpp"

namespace zem::media {

struct RenderRequest {
  std::string call_id;
  std::vector<FfmpegScene> scenes;
  std::string output_path;
  std::optional<std::string> bgm_path;
  std::optional<double> bgm_volume;
  bool generate_ambient_bgm = false;
  std::optional<std::string> ffmpeg_path;
};

// Exactly one shape: success (output path set), failure (error set) or
// cancelled (both texts empty).
struct RenderOutcome {
  bool success = false;
  bool cancelled = false;
  std::string output_path;
  std::string error;

  static RenderOutcome succeeded(std::string output_path) { return {true, false, std::move(output_path), {}}; }
  static RenderOutcome failed(std::string error) { return {false, false, {}, std::move(error)}; }
  static RenderOutcome was_cancelled() { return {false, true, {}, {}}; }
  Json to_json() const;
};

// "zem-creator-render-<callId>" in the private temporary root.
std::filesystem::path render_temp_dir(const std::filesystem::path& temp_root, std::string_view call_id);

// A scene lasts at least half a second.
double scene_duration(double duration_seconds);

// scene_0000.mp4, scene_0001.mp4, …
std::string scene_clip_name(std::size_t index);

// What a scene reads: its video (looped) or its image (zoomed), and its
// audio file or silence. Media paths are absolute local files.
struct SceneMedia {
  bool is_video = false;
  std::string visual;
  std::optional<std::string> audio;
};
Result<SceneMedia> scene_media(const FfmpegScene& scene);

// The scene's encode; `caption_suffix` (",ass='…'" or empty) ends the filter.
std::string scene_video_filter(bool is_video);
std::vector<std::string> scene_ffmpeg_args(const SceneMedia& media, double duration,
                                           const std::string& caption_suffix,
                                           const std::string& clip_path);

// "file '<path>'" lines for the concat demuxer, quotes written as '\''.
std::string concat_list_text(const std::vector<std::string>& clips);
std::vector<std::string> concat_args(const std::string& list_path, const std::string& target);

// The music file to mix: bgmPath trimmed, when it names an existing local file.
std::optional<std::string> usable_music_file(const std::optional<std::string>& bgm_path);
double music_file_volume(std::optional<double> volume);
double ambient_volume(std::optional<double> volume);
// A mix pass ends its graph with `tail`: the loudness meter (writing to
// `measure_file`, the output left empty) or the gain that brings the mix to
// -15 LUFS, with a limiter.
std::string loudness_measure_tail(const std::string& measure_file);
std::string loudness_gain_tail(double gain_db);
// The last integrated loudness the meter wrote, and the gain to the target.
std::optional<double> measured_loudness(std::string_view meter_text);
double loudness_gain_db(std::optional<double> measured);
std::vector<std::string> music_mix_args(const std::string& voiced, const std::string& music, double volume,
                                        const std::string& tail, const std::string& output);
// The generated-bed pass; `seconds` is the joined clips' length, where the
// bed fades out.
std::vector<std::string> ambient_mix_args(const std::string& voiced, double volume, double seconds,
                                          const std::string& tail, const std::string& output);

// The body of "creator_ffmpeg_render": setup failures are errors (no
// completion event); a render that ran ends with an outcome and the event.
Result<RenderOutcome> render_scene_video(ipc::AppHandle& app, FfmpegState& state,
                                         const RenderRequest& request);

}  // namespace zem::media
