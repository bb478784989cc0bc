// Cutting a short clip out of a video the user picked, on this computer:
// reading the video's length and size with ffprobe, and one ffmpeg run that
// seeks, cuts and crops to the chosen shape. The clip goes into
// "Zemora/clips" in the user's Videos folder under a name made here, never
// over an existing file. Every argument reaches ffmpeg as its own argv
// entry, so nothing in a file name can change what runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "media/ffmpeg_state.hpp"

namespace zem::media {

inline constexpr char kNoFfprobe[] =
    "ffprobe is not installed. Install ffmpeg (sudo apt install ffmpeg) and restart Zemora.";
inline constexpr char kUnknownClipShape[] = "Choose one of the clip shapes 9:16, 1:1, 4:5 or 16:9.";
inline constexpr char kBadClipStart[] = "The clip start must be 0 seconds or later.";
inline constexpr char kBadClipLength[] = "The clip length must be more than 0 and at most 600 seconds.";
inline constexpr double kMaxClipSeconds = 600;

// "There is no video at {path}" unless `path` is an absolute path to a
// regular file (no NUL inside).
Status check_picked_video(const std::string& path);

// `creator_clip_probe`: {durationSeconds, width, height, hasAudio} of the
// video at `input_path`, read by ffprobe within `limit`.
Result<Json> probe_clip(const std::string& input_path, std::chrono::milliseconds limit);

struct ClipSliceRequest {
  std::string call_id;
  std::string input_path;
  double start_sec = 0;
  double duration_sec = 0;
  std::string aspect_ratio;
};

// The crop filter of a shape: the largest centred window of that shape,
// both sides even (what the H.264 encoder needs). Empty for an unknown shape.
std::string clip_crop_filter(std::string_view aspect_ratio);

// ffmpeg's arguments (after the program) for one cut into `output_path`.
std::vector<std::string> clip_slice_args(const ClipSliceRequest& request, const std::string& output_path);

// "<Videos>/Zemora/clips/<stem>-<start>s-<shape>.mp4": the stem from the
// picked file's name (letters, digits and "-"; anything else "_"), the
// shape's ":" as "x", and "-2", "-3", … when the name is taken.
std::filesystem::path clip_output_path(const Folders& folders, const std::string& input_path, double start_sec,
                                       std::string_view aspect_ratio);

// `creator_clip_slice`: {success, cancelled, outputPath, durationSeconds,
// width, height}. The run is registered under the call id, so
// `creator_ffmpeg_cancel` with that id stops it; a cancelled or failed cut
// leaves no file behind.
Result<Json> slice_clip(const Folders& folders, FfmpegState& state, const ClipSliceRequest& request,
                        std::chrono::milliseconds probe_limit);

}  // namespace zem::media
