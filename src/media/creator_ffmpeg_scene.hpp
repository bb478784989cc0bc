// One scene of a render as the web view sends it, and its caption cues.
// Unknown keys are ignored; a missing required key is "missing field `x`".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_decode.hpp"

namespace zem::media {

struct CaptionCue {
  double start = 0;  // seconds from the scene's start
  double end = 0;
  std::string text;
};

struct FfmpegScene {
  double duration_seconds = 0;
  std::string image_path;  // "" when absent (null is an argument error)
  std::optional<std::string> video_path;
  std::optional<std::string> audio_path;
  std::optional<std::string> caption;
  std::optional<std::vector<CaptionCue>> caption_cues;
  std::optional<std::string> caption_position;
};

}  // namespace zem::media

namespace zem {

template <>
struct JsonDecode<media::CaptionCue> {
  static std::string expected() { return "struct CaptionCue"; }
  static Result<media::CaptionCue> decode(const Json& v) {
    auto r = ZEM_TRY(RecordReader::open(v, expected()));
    media::CaptionCue c;
    c.start = ZEM_TRY(r.field<double>("start"));
    c.end = ZEM_TRY(r.field<double>("end"));
    c.text = ZEM_TRY(r.field<std::string>("text"));
    return c;
  }
};

template <>
struct JsonDecode<media::FfmpegScene> {
  static std::string expected() { return "struct FfmpegScene"; }
  static Result<media::FfmpegScene> decode(const Json& v) {
    auto r = ZEM_TRY(RecordReader::open(v, expected()));
    media::FfmpegScene s;
    s.duration_seconds = ZEM_TRY(r.field<double>("durationSeconds"));
    if (r.has("imagePath")) s.image_path = ZEM_TRY(r.field<std::string>("imagePath"));
    s.video_path = ZEM_TRY(r.optional_field<std::string>("videoPath"));
    s.audio_path = ZEM_TRY(r.optional_field<std::string>("audioPath"));
    s.caption = ZEM_TRY(r.optional_field<std::string>("caption"));
    s.caption_cues = ZEM_TRY(r.optional_field<std::vector<media::CaptionCue>>("captionCues"));
    s.caption_position = ZEM_TRY(r.optional_field<std::string>("captionPosition"));
    return s;
  }
};

}  // namespace zem
