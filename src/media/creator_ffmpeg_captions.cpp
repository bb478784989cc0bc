/*
 * Turns a scene's captions into an ASS subtitle file plus the filter text that burns it in, and
 * escapes text and paths for filter graphs. write_scene_captions asks scene_caption_document for
 * the content, which takes the scene's own cues or builds timed ones from its plain caption,
 * cleans each text and puts a styled header in front. Only then is the file written and its
 * escaped path returned. The functions keep no changing state between calls.
 */
#include "media/creator_ffmpeg_captions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/utf8.hpp"

namespace zem::media {

namespace {

// The three placeholders are, in order, font name, alignment and vertical margin. Sizes and
// margins are in the 1080 by 1920 script space, not in output pixels. Colours are alpha, blue,
// green, red, with alpha 00 opaque. BorderStyle 3 draws a box behind the text, and the Outline
// value of 18 is its padding. This is a format string, so a literal brace added here must be
// doubled.
constexpr char kCaptionHeader[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 0\n"
    "ScaledBorderAndShadow: yes\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
    "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
    "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Cap,{},58,&H00FFFFFF,&H00FFFFFF,&H73000000,&H73000000,1,0,0,0,100,100,0,0,3,18,0,{},120,120,{},1\n"
    "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Words split at runs of Unicode white space.
std::vector<std::string> split_words(std::string_view raw) {
  // Repaired first, so the loop below meets only valid sequences and its steps stay on character
  // boundaries.
  std::string text = utf8_lossy(raw);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence_length(static_cast<unsigned char>(text[i]));
    char32_t cp = utf8_decode_at(text, i);
    if (is_unicode_white_space(cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is cleared before reuse.
      word.clear();
    } else {
      word.append(text, i, n);
    }
    i += n;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Counts the bytes that do not continue a UTF-8 sequence, so a two-byte "é" is one. The input must
// be valid UTF-8.
std::size_t char_count(std::string_view valid) {
  std::size_t n = 0;
  for (unsigned char c : valid)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

double round_to_millis(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

bool is_option_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A value for the filter's option parser, then quoted for the graph parser:
// inside '…' only a quote is special, so each becomes '\'' there.
std::string escape_option_value(std::string_view value) {
  std::string option;
  option.reserve(value.size() + 8);
  for (char c : value) {
    if (c == '\\' || c == '\'' || c == ':' || is_option_white_space(c)) option.push_back('\\');
    option.push_back(c);
  }
  std::string quoted;
  quoted.reserve(option.size() + 8);
  // For "it's" the first pass gives it\'s and this one it\'\''s. The graph parser turns that back
  // into it\'s and the option parser then reads it's. Swapping the passes would break this.
  for (char c : option) {
    if (c == '\'') quoted += "'\\''";
    else quoted.push_back(c);
  }
  return quoted;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

const std::vector<std::string>& caption_font_candidates() {
  static const std::vector<std::string> fonts = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
  };
  return fonts;
}

std::optional<std::string> pick_caption_font() { return pick_caption_font(caption_font_candidates()); }

std::optional<std::string> pick_caption_font(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates)
    if (file_exists(path)) return path;
  return std::nullopt;
}

// Matches anywhere in the path, folders included, and the first hit wins. A Noto font counts only
// when "telugu" appears too; a path with no hit gives Arial.
std::string caption_font_name(std::string_view font_path) {
  std::string p = to_lower_ascii(font_path);
  auto has = [&](const char* part) { return p.find(part) != std::string::npos; };
  if (has("nirmala")) return "Nirmala UI";
  if (has("noto") && has("telugu")) return "Noto Sans Telugu";
  if (has("segoe")) return "Segoe UI";
  if (has("dejavu")) return "DejaVu Sans";
  if (has("liberation")) return "Liberation Sans";
  return "Arial";
}

// On the numpad 8 is top centre, 5 the middle and 2 bottom centre. A missing or unknown position
// lands at the bottom.
CaptionPlacement caption_placement(const std::optional<std::string>& position) {
  std::string p = position ? to_lower_ascii(trim_unicode(*position)) : std::string();
  if (p == "top") return {8, 160};
  if (p == "center") return {5, 0};
  return {2, 160};
}

std::string ass_timestamp(double seconds) {
  // Up to about 277 years; beyond that the text stays at the limit.
  double clamped = seconds > 0 ? std::min(seconds, 1e10) : 0.0;
  // Rounded to whole hundredths before splitting, so carries come out right: 59.996 becomes 6000
  // and prints as 0:01:00.00. NaN fails the comparison above and counts as 0.
  auto c = static_cast<long long>(std::llround(clamped * 100.0));
  return fmt::format("{}:{:02}:{:02}.{:02}", c / 360000, (c / 6000) % 60, (c / 100) % 60, c % 100);
}

// A chunk's share of the time is its character count over the total. "One two three four five six
// seven" over 8 seconds gives chunks of 23 and 9 characters, so the cues run from 0 to 5.75 and
// from 5.75 to 8. Text without words gives no cues.
std::vector<CaptionCue> auto_caption_cues(std::string_view text, double duration) {
  std::vector<std::string> words = split_words(text);
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < words.size(); i += 5) {
    std::string chunk;
    for (std::size_t j = i; j < std::min(words.size(), i + 5); ++j) {
      if (!chunk.empty()) chunk.push_back(' ');
      chunk += words[j];
    }
    chunks.push_back(std::move(chunk));
  }
  std::vector<double> weights;
  double total = 0;
  for (const auto& c : chunks) {
    // The floor of 1 keeps the total above zero for the division below.
    weights.push_back(static_cast<double>(std::max<std::size_t>(1, char_count(c))));
    total += weights.back();
  }
  std::vector<CaptionCue> cues;
  double t = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    CaptionCue cue;
    // Only the stored times are rounded; t keeps full precision, so rounding errors do not add up
    // across cues.
    cue.start = round_to_millis(t);
    t += weights[i] * duration / total;
    cue.end = round_to_millis(std::min(duration, t));
    cue.text = chunks[i];
    cues.push_back(std::move(cue));
  }
  return cues;
}

std::string wrap_caption_lines(std::string_view text, std::size_t max_chars) {
  std::vector<std::string> lines;
  std::string current;
  for (const auto& word : split_words(text)) {
    std::string candidate = current.empty() ? word : current + " " + word;
    // A word longer than the limit still gets a line of its own. With a limit of 10, "hello big
    // world" becomes "hello big" and "world".
    if (current.empty() || char_count(candidate) <= max_chars) {
      current = std::move(candidate);
    } else {
      lines.push_back(std::move(current));
      current = word;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out.push_back('\n');
    out += l;
  }
  return out;
}

std::string clean_cue_text(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  // Going byte by byte is fine because the replaced characters are ASCII and never occur inside a
  // longer UTF-8 sequence. "{\b1}" becomes "(/b1)", which draws as plain text.
  for (char c : trim_unicode(valid)) {
    switch (c) {
      case '\\': out.push_back('/'); break;
      case '{': out.push_back('('); break;
      case '}': out.push_back(')'); break;
      case '\r':
      case '\n': out.push_back(' '); break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> scene_caption_document(const FfmpegScene& scene, double duration,
                                                  std::string_view font_path) {
  // An empty cue list counts as none, so the plain caption is used then too.
  std::vector<CaptionCue> cues = scene.caption_cues && !scene.caption_cues->empty()
                                     ? *scene.caption_cues
                                     : auto_caption_cues(scene.caption.value_or(""), duration);
  std::string events;
  for (const auto& cue : cues) {
    // Written as a negation so that a NaN time is dropped as well. With a zero duration, every
    // automatic cue falls out here.
    if (trim_unicode(cue.text).empty() || !(cue.end > cue.start)) continue;
    // Zero margins mean the style's own apply. Text is the last field, so commas in it need no
    // escaping.
    events += fmt::format("Dialogue: 0,{},{},Cap,,0,0,0,,{}\n", ass_timestamp(cue.start),
                          ass_timestamp(cue.end), clean_cue_text(cue.text));
  }
  if (events.empty()) return std::nullopt;
  CaptionPlacement place = caption_placement(scene.caption_position);
  return fmt::format(kCaptionHeader, caption_font_name(font_path), place.alignment, place.margin_v) +
         events;
}

Result<std::optional<std::string>> write_scene_captions(const FfmpegScene& scene, double duration,
                                                        std::string_view font_path,
                                                        const std::string& clip_path) {
  auto document = scene_caption_document(scene, duration, font_path);
  if (!document) return std::optional<std::string>();
  const std::string ass_path = clip_path + ".ass";
  std::string bytes(kUtf8Bom);
  bytes += *document;
  if (auto written = write_file_atomic(ass_path, bytes); !written)
    return fail("Could not write the caption file: {}", written.message());
  // The leading comma lets the caller append this to an existing filter chain. A clip
  // "/tmp/a:b.mp4" gives ,ass='/tmp/a\:b.mp4.ass'.
  return std::optional<std::string>(",ass='" + escape_filter_path(ass_path) + "'");
}

// "50%" first becomes 50\% for drawtext and then 50\\% as an option value. One backslash in the
// text ends up as four.
std::string escape_filter_text(std::string_view text) {
  std::string expansion;
  expansion.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '%') expansion.push_back('\\');
    expansion.push_back(c);
  }
  return escape_option_value(expansion);
}

std::string escape_filter_path(std::string_view path) { return escape_option_value(path); }

}  // namespace zem::media
