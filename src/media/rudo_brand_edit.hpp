// Branding a clip before it is published: a probe of its duration and sound,
// then one ffmpeg run (see rudo_brand_edit_args.hpp) that writes
// "<stem>-branded.mp4" into the publish work folder.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/result.hpp"
#include "media/rudo_brand_edit_args.hpp"

namespace zem::media {

struct BrandEditRequest {
  std::string input_path;
  std::optional<std::string> logo_path;
  std::optional<std::string> logo_position;
  std::optional<double> logo_size_percent;
  std::optional<double> logo_opacity;
  std::optional<std::string> title;
  std::optional<std::string> end_text;
  std::optional<double> end_card_seconds;
  std::optional<std::string> transition;
  std::optional<std::string> style;
  std::optional<std::string> music_path;
  std::optional<std::string> music_mode;
  std::optional<double> music_volume;
  std::optional<std::string> watermark;
  std::optional<std::vector<std::string>> contact_lines;
  std::optional<std::string> accent_color;
};

// From ffmpeg's report on its input: the first "Duration: HH:MM:SS.xx" line
// in seconds (0 when there is none or it does not read), and whether any
// stream is an audio stream.
double probed_duration(std::string_view report);
bool probed_audio(std::string_view report);

// Which music the edit uses, and whether the clip's own sound stays.
struct MusicChoice {
  std::optional<std::string> music;
  bool keep_clip_audio = true;
};
MusicChoice choose_music(const std::optional<std::string>& music_path, const std::optional<std::string>& mode,
                         bool clip_has_audio);

// "<safe stem of the input's file name>-branded.mp4".
std::string branded_file_name(std::string_view input_path);

// The last `count` lines of ffmpeg's report, oldest first, joined with "\n".
std::string last_report_lines(const std::vector<std::string>& tail, std::size_t count);

// The edit's context: the request with its defaults applied, the probed
// duration, the music choice, the checked logo, the font and the output.
BrandEditContext brand_edit_context(const BrandEditRequest& request, double duration, const MusicChoice& music,
                                    const std::optional<std::string>& logo, const std::optional<std::string>& font,
                                    const std::string& output);

struct BrandEditRun {
  std::chrono::milliseconds limit{std::chrono::hours(2)};
  std::vector<std::string> fonts;  // caption font candidates, in order
  Folders folders;
};

// `rudo_video_brand_edit`: the BrandEditResult or the error text.
Result<Json> brand_edit_clip(const BrandEditRequest& request, const BrandEditRun& run);

}  // namespace zem::media

namespace zem {

template <>
struct JsonDecode<media::BrandEditRequest> {
  static std::string expected() { return "struct BrandEditRequest"; }
  static Result<media::BrandEditRequest> decode(const Json& v) {
    auto r = ZEM_TRY(RecordReader::open(v, expected()));
    media::BrandEditRequest q;
    q.input_path = ZEM_TRY(r.field<std::string>("inputPath"));
    q.logo_path = ZEM_TRY(r.optional_field<std::string>("logoPath"));
    q.logo_position = ZEM_TRY(r.optional_field<std::string>("logoPosition"));
    q.logo_size_percent = ZEM_TRY(r.optional_field<double>("logoSizePercent"));
    q.logo_opacity = ZEM_TRY(r.optional_field<double>("logoOpacity"));
    q.title = ZEM_TRY(r.optional_field<std::string>("title"));
    q.end_text = ZEM_TRY(r.optional_field<std::string>("endText"));
    q.end_card_seconds = ZEM_TRY(r.optional_field<double>("endCardSeconds"));
    q.transition = ZEM_TRY(r.optional_field<std::string>("transition"));
    q.style = ZEM_TRY(r.optional_field<std::string>("style"));
    q.music_path = ZEM_TRY(r.optional_field<std::string>("musicPath"));
    q.music_mode = ZEM_TRY(r.optional_field<std::string>("musicMode"));
    q.music_volume = ZEM_TRY(r.optional_field<double>("musicVolume"));
    q.watermark = ZEM_TRY(r.optional_field<std::string>("watermark"));
    q.contact_lines = ZEM_TRY(r.optional_field<std::vector<std::string>>("contactLines"));
    q.accent_color = ZEM_TRY(r.optional_field<std::string>("accentColor"));
    return q;
  }
};

}  // namespace zem
