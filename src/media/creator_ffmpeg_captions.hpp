// Captions burned in with ffmpeg's "ass" filter, and the text helpers the
// edits share with the renderer: the caption font, word wrap and escaping
// for filter graphs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "media/creator_ffmpeg_scene.hpp"

namespace zem::media {

// Font files tried in order: DejaVu Sans Bold, DejaVu Sans, Liberation Sans
// Bold (Debian's fonts-dejavu-core and fonts-liberation).
const std::vector<std::string>& caption_font_candidates();

// The first candidate that exists; nullopt when none does.
std::optional<std::string> pick_caption_font();
std::optional<std::string> pick_caption_font(const std::vector<std::string>& candidates);

// The family named in the caption style, from the font file's path.
std::string caption_font_name(std::string_view font_path);

struct CaptionPlacement {
  int alignment = 2;  // ASS numpad alignment
  int margin_v = 160;
};
CaptionPlacement caption_placement(const std::optional<std::string>& position);

// "H:MM:SS.CC"; negative times are 0.
std::string ass_timestamp(double seconds);

// Five-word chunks spread over `duration` by their length in characters.
std::vector<CaptionCue> auto_caption_cues(std::string_view text, double duration);

// Greedy word wrap to `max_chars` characters a line; words are never split.
std::string wrap_caption_lines(std::string_view text, std::size_t max_chars);

// A cue's text as a dialogue line may hold it: trimmed, no override blocks,
// no backslash escapes, no line breaks.
std::string clean_cue_text(std::string_view text);

// The whole caption file (without the byte-order mark); nullopt when the
// scene has no valid cue.
std::optional<std::string> scene_caption_document(const FfmpegScene& scene, double duration,
                                                  std::string_view font_path);

// Writes "<clip>.ass" for the scene and gives the filter suffix ",ass='…'";
// nullopt (and no file) when there is no valid cue.
Result<std::optional<std::string>> write_scene_captions(const FfmpegScene& scene, double duration,
                                                        std::string_view font_path,
                                                        const std::string& clip_path);

// Text for a drawtext "text='…'" option: escaped for drawtext's own
// expansion (so "%" and "\" draw as themselves), then as a filter option
// value. The result goes between single quotes.
std::string escape_filter_text(std::string_view text);

// A file path for a filter option such as ass='…' or fontfile='…': escaped
// as an option value; the result goes between single quotes.
std::string escape_filter_path(std::string_view path);

}  // namespace zem::media
