// The one ffmpeg run of a brand edit as an argument list: the clip framed
// as a vertical 1080x1920 video at 30 fps, the corner logo, the watermark
// line, the opening title card, the end card with its large logo and
// contact lines, the audio (clip sound, music bed, music alone or silence)
// and the encoder settings. Pure: it reads no files and starts nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zem::media {

struct BrandEditContext {
  std::string input_path;
  std::string output_path;
  std::string watermark;
  std::string title;
  std::string end_text;
  std::string logo_position = "top-right";
  std::vector<std::string> contact_lines;
  std::string style;
  std::string transition = "smooth";
  std::optional<std::string> music_path;
  std::optional<std::string> font_path;
  std::optional<std::string> logo_path;
  std::optional<std::string> accent_color;
  double duration = 0;  // seconds, as the probe read it
  double music_volume = 0.25;
  double logo_size_percent = 18;
  double logo_opacity = 0.9;
  double end_card_seconds = 3.5;
  bool keep_clip_audio = true;
};

// The values the graph derives from the context before it draws anything.
struct BrandEditPlan {
  double end_card = 3.5;   // E
  double end_start = 0;    // S = D - E
  bool fade_in = true;
  bool smooth = true;
  bool has_logo = false;
  bool end_card_shown = false;
  std::vector<std::string> contacts;  // trimmed, blank ones dropped
  std::string ribbon;                 // "" without a ribbon
  std::string ribbon_text_color;
  std::string accent;  // "0xRRGGBB"
  std::string logo_x, logo_y;
  double logo_opacity = 0.9;
  unsigned logo_width = 194;
  int logo_input = 2;
  double music_level = 0.25;
  double music_fade_out = 0;
};
BrandEditPlan plan_brand_edit(const BrandEditContext& context);

// Closes the chain built so far under a fresh label "layer<n>" and starts
// one that overlays `input_label` on it with `filter`.
void open_overlay_layer(std::vector<std::string>& chains, std::string& current, int& counter,
                        const std::string& input_label, const std::string& filter);

// The video graph (ending in "[v]") and the audio text (starting with ";").
std::string brand_edit_video_graph(const BrandEditContext& context);
std::string brand_edit_audio_graph(const BrandEditContext& context);

std::vector<std::string> build_brand_edit_args(const BrandEditContext& context);

}  // namespace zem::media
