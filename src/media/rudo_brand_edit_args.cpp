/*
 * Builds the complete ffmpeg argument list for branding a clip on a 1080x1920 canvas at 30 frames
 * per second. plan_brand_edit turns the context into checked numbers, colours and flags; the video
 * and audio graph builders and the argument builder each compute that plan again from the same
 * context, so their input numbers and times agree. The video graph grows as one open chain that is
 * closed and reopened at every overlay, ending in [v], while the audio graph ends in [a]. Input
 * order in build_brand_edit_args and the stream numbers used in the graphs must change together.
 */
#include "media/rudo_brand_edit_args.hpp"
#include "media/media_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "media/creator_ffmpeg.hpp"
#include "media/creator_ffmpeg_captions.hpp"

namespace zem::media {

namespace {

// Six hex digits without a prefix, like the ribbon colours; plan_brand_edit puts "0x" in front.
constexpr char kDefaultAccent[] = "F26B1D";



std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Empty lines are dropped, so "a\n\nb" gives two entries and the callers leave no gap for a blank
// line.
std::vector<std::string> split_lines(const std::string& wrapped) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= wrapped.size()) {
    std::size_t end = wrapped.find('\n', start);
    if (end == std::string::npos) end = wrapped.size();
    if (end > start) lines.push_back(wrapped.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Counts the bytes that do not continue a UTF-8 sequence, which equals the number of code points
// only for valid text.
std::size_t char_count(std::string_view valid) {
  std::size_t n = 0;
  for (unsigned char c : valid)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Fixed decimals for the graph: three places for times, so 3.5 becomes "3.500", and two for levels
// and opacities.
std::string three(double v) { return fmt::format("{:.3f}", v); }
std::string two(double v) { return fmt::format("{:.2f}", v); }

// An empty text means that no ribbon is drawn; the colour still counts, as the accent.
struct Ribbon {
  std::string text;
  std::string color;
  std::string text_color;
};

// Case and outer spaces do not matter, so " Offer " matches. An unknown style gives no ribbon and
// the default accent.
Ribbon ribbon_of(std::string_view style) {
  const std::string s = to_lower_ascii(trim_unicode(style));
  if (s == "sales" || s == "offer") return {"SPECIAL OFFER", "E53935", "white"};
  if (s == "progress" || s == "work-progress" || s == "work in progress") return {"WORK IN PROGRESS", "1E88E5", "white"};
  if (s == "completed" || s == "project completed" || s == "project-completion")
    return {"PROJECT COMPLETED", "2E9E4F", "white"};
  if (s == "motivation") return {"MOTIVATION", "F5A623", "black"};
  return {"", kDefaultAccent, ""};
}

// What drawtext and the canvases share: the escaped font and the plan.
struct Drawing {
  // Both members are references, so the context and the plan must outlive the Drawing.
  const BrandEditContext& ctx;
  const BrandEditPlan& plan;
  std::string font;  // escaped for a filter option; empty without a font

  // Starts with a comma because it continues an existing chain. Escaping happens here, so callers
  // pass plain text, and they call it only when a font is known.
  std::string text_layer(std::string_view text, std::string_view rest) const {
    return fmt::format(",drawtext=fontfile='{}':text='{}':{}", font, escape_filter_text(text), rest);
  }
};

// Draws the title on a transparent layer as long as the clip. Everything hangs on the line count:
// two lines without a ribbon give base 690, so the dark box starts at 200 + 690 - 530 = 360 and is
// 600 high, the lines sit at 690 and 790, and the accent bar at 900.
std::string title_canvas(const Drawing& d, const std::vector<std::string>& lines) {
  const BrandEditPlan& p = d.plan;
  const int n = static_cast<int>(lines.size());
  const bool ribbon = !p.ribbon.empty();
  const int base = ribbon ? 770 : 690;
  // yuva444p, not rgba: ffmpeg 5.1's drawbox with replace=1 crashes on rgba.
  std::string c = fmt::format(
      "color=c=black@0.0:s=1080x1920:r=30:d={},format=yuva444p,drawbox=x=0:y={}:w=1080:h={}:color=black@0.55:"
      "t=fill:replace=1",
      three(d.ctx.duration), 100 * n + base - 530, 600);
  if (ribbon) {
    // Estimates 26 pixels a character plus 140 of padding. "SPECIAL OFFER" has 13 characters, so
    // the box is 478 wide and starts at (940 - 338) / 2 = 301, which centres it on 540.
    const int chars = static_cast<int>(char_count(p.ribbon));
    c += fmt::format(",drawbox=x={}:y=650:w={}:h=64:color={}@1:t=fill:replace=1", (940 - 26 * chars) / 2,
                     26 * chars + 140, p.accent);
    c += d.text_layer(p.ribbon, fmt::format("fontsize=38:fontcolor={}:x=(w-text_w)/2:y=660", p.ribbon_text_color));
  }
  for (int k = 0; k < n; ++k)
    c += d.text_layer(lines[static_cast<std::size_t>(k)],
                      fmt::format("fontsize=80:fontcolor=white:x=(w-text_w)/2:y={}", base + 100 * k));
  c += fmt::format(",drawbox=x=460:y={}:w=160:h=8:color={}@1:t=fill:replace=1", base + 100 * n + 10, p.accent);
  // The fade out runs from 2.6 to 3.0 seconds, ending just when brand_edit_video_graph switches
  // the title overlay off; change both together.
  if (p.fade_in) c += fmt::format(",fade=t=in:st=0:d=0.45:alpha=1,fade=t=out:st={}:d=0.4:alpha=1", three(2.6));
  return c + "[title]";
}

std::string end_card_canvas(const Drawing& d) {
  const BrandEditPlan& p = d.plan;
  const double s = p.end_start;
  // Fades a line in over 0.35 seconds from the given time; without smooth motion it adds nothing
  // and the text is there at once.
  auto reveal = [&](double at) {
    return p.smooth ? fmt::format(":alpha='clip((t-{})/0.35,0,1)'", three(at)) : std::string();
  };
  std::string c = fmt::format("color=c=black@0.0:s=1080x1920:r=30:d={},format=yuva444p", three(d.ctx.duration));
  // y is the running top edge for what follows. With a logo it starts at 840, below the band from
  // 540 to 760 in which the graph centres the large logo.
  int y = p.has_logo ? 840 : 720;
  // Counts the reveal steps: the first contact appears 0.35 seconds into the card, or 0.5 when an
  // end text came before it, and each further one 0.15 later.
  int k = 0;
  if (!blank(d.ctx.end_text)) {
    for (const auto& line : split_lines(wrap_caption_lines(trim_unicode(d.ctx.end_text), 24))) {
      c += d.text_layer(line, fmt::format("fontsize=66:fontcolor=white:x=(w-text_w)/2:y={}{}", y, reveal(s + 0.35)));
      y += 84;
    }
    k = 1;
  }
  c += fmt::format(",drawbox=x=480:y={}:w=120:h=6:color={}@1:t=fill:replace=1", y + 12, p.accent);
  y += 70;
  // At most five contacts are drawn; the rest are left out without an error.
  const std::size_t shown = std::min<std::size_t>(p.contacts.size(), 5);
  for (std::size_t e = 0; e < shown; ++e) {
    // Wrapped lines of one contact share the same step and so appear together; the step and the
    // extra gap advance only after the whole contact.
    for (const auto& line : split_lines(wrap_caption_lines(p.contacts[e], 32))) {
      c += d.text_layer(line, fmt::format("fontsize=46:fontcolor=white@0.95:x=(w-text_w)/2:y={}{}", y,
                                          reveal(s + 0.35 + 0.15 * k)));
      y += 66;
    }
    y += 6;
    ++k;
  }
  if (p.fade_in) c += fmt::format(",fade=t=in:st={}:d=0.4:alpha=1", three(s));
  return c + "[endcard]";
}

}  // namespace

BrandEditPlan plan_brand_edit(const BrandEditContext& ctx) {
  BrandEditPlan p;
  const double e = ctx.end_card_seconds;
  // A length that is not a positive finite number becomes 3.5; others are held between 2 and 8, so
  // 1 gives 2 and 12 gives 8.
  p.end_card = std::isfinite(e) && e > 0 ? std::clamp(e, 2.0, 8.0) : 3.5;
  // Goes negative for a clip shorter than the card, which does no harm because the graph uses it
  // only when end_card_shown is true.
  p.end_start = ctx.duration - p.end_card;

  const std::string transition = to_lower_ascii(trim_unicode(ctx.transition));
  // Three levels: "none" has no fades or motion, "fade" has fades only, and any other value,
  // including an unknown one, has both.
  p.fade_in = transition != "none";
  p.smooth = transition != "none" && transition != "fade";

  p.has_logo = ctx.logo_path && !blank(*ctx.logo_path);
  for (const auto& line : ctx.contact_lines)
    if (!blank(line)) p.contacts.emplace_back(trim_unicode(line));
  // The clip must outlast the card by more than three seconds, the time the title is on screen.
  // With a 3.5 second card, a clip of 6.5 seconds gets none and one of 6.6 does.
  p.end_card_shown = ctx.duration > p.end_card + 3 && (!blank(ctx.end_text) || !p.contacts.empty() || p.has_logo);

  Ribbon ribbon = ribbon_of(ctx.style);
  p.ribbon = ribbon.text;
  p.ribbon_text_color = ribbon.text_color;
  std::string accent = ribbon.color;
  if (ctx.accent_color) {
    // "#f26b1d" becomes "0xF26B1D". Anything but six hex digits after the leading marks, such as
    // "#abc", is ignored and the style's colour stays.
    std::string_view a = trim_unicode(*ctx.accent_color);
    while (!a.empty() && a.front() == '#') a.remove_prefix(1);
    if (a.size() == 6 && std::all_of(a.begin(), a.end(), is_hex_digit)) accent = std::string(a);
  }
  p.accent = "0x" + upper_ascii(accent);

  // W, H, w and h are overlay's names for the frame and logo sizes, so the 48 pixel margin holds
  // for any logo height. An unknown corner means top right.
  const std::string corner = to_lower_ascii(ctx.logo_position);
  if (corner == "top-left") p.logo_x = "48", p.logo_y = "48";
  else if (corner == "bottom-left") p.logo_x = "48", p.logo_y = "H-h-48";
  else if (corner == "bottom-right") p.logo_x = "W-w-48", p.logo_y = "H-h-48";
  else p.logo_x = "W-w-48", p.logo_y = "48";

  // Zero, negative and NaN all fail the comparison and give 0.9, so a logo cannot be made
  // invisible by opacity 0.
  p.logo_opacity = ctx.logo_opacity > 0 ? std::min(ctx.logo_opacity, 1.0) : 0.9;
  const double percent = std::isfinite(ctx.logo_size_percent) && ctx.logo_size_percent > 0
                             ? std::clamp(ctx.logo_size_percent, 5.0, 40.0)
                             : 18.0;
  // The share is taken of the 1080 pixel width and the lowest bit is then cleared to make it even:
  // 18 percent is 194.4, so 194, and 25 percent is 270.
  const double width = std::clamp(std::round(percent * 1080.0 / 100.0), 0.0, 4294967295.0);
  p.logo_width = static_cast<unsigned>(static_cast<std::uint32_t>(width) & ~std::uint32_t{1});
  // Input 0 is the clip. Input 1 is the music or generated silence when either is needed, which
  // moves the logo to 2; this must match the order in build_brand_edit_args.
  p.logo_input = !ctx.music_path && ctx.keep_clip_audio ? 1 : 2;

  p.music_level = ctx.music_volume > 0 ? std::min(ctx.music_volume, 1.0) : 0.25;
  // Starts the fade 1.5 seconds before the end, or at 0 for a shorter clip.
  p.music_fade_out = std::max(ctx.duration - 1.5, 0.0);
  return p;
}

// Ends the open chain under a new label and starts another that overlays the named input on it.
// With "[0:v]...fps=30" open, the first call stores "[0:v]...fps=30[layer1]" and leaves
// "[layer1][logo]overlay=..." open, so filters appended later act on the combined picture. The
// caller must add the chain that produces the input label.
void open_overlay_layer(std::vector<std::string>& chains, std::string& current, int& counter,
                        const std::string& input_label, const std::string& filter) {
  ++counter;
  const std::string label = fmt::format("layer{}", counter);
  chains.push_back(fmt::format("{}[{}]", current, label));
  current = fmt::format("[{}][{}]{}", label, input_label, filter);
}

// The order of steps is the stacking order: corner logo and watermark, then the darkening for the
// end card, then title, card text and large logo. Moving the darkening later would dim the card
// itself.
std::string brand_edit_video_graph(const BrandEditContext& ctx) {
  const BrandEditPlan p = plan_brand_edit(ctx);
  const Drawing d{ctx, p, ctx.font_path ? escape_filter_path(*ctx.font_path) : std::string()};
  const bool has_font = ctx.font_path.has_value();
  const std::string s = three(p.end_start);
  std::vector<std::string> chains;
  int counter = 0;

  std::string current =
      "[0:v]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black,"
      "setsar=1,fps=30";
  if (p.fade_in) current += ",fade=t=in:st=0:d=0.5";

  // Without an end card the logo is used once, so it is not split; a second branch would be left
  // unconnected and ffmpeg would reject the graph.
  if (p.has_logo && !p.end_card_shown) {
    chains.push_back(fmt::format("[{}:v]scale={}:-1,format=rgba,colorchannelmixer=aa={}[logo]", p.logo_input,
                                 p.logo_width, two(p.logo_opacity)));
    open_overlay_layer(chains, current, counter, "logo", fmt::format("overlay={}:{}:format=auto", p.logo_x, p.logo_y));
  } else if (p.has_logo) {
    // The large copy fades in at the moment the card starts. Both branches of the split are used,
    // since the large logo's overlay further down has the same condition as this branch.
    const std::string fade = p.fade_in ? fmt::format(",fade=t=in:st={}:d=0.5:alpha=1", s) : std::string();
    chains.push_back(fmt::format(
        "[{}:v]format=rgba,split[lsrc][lbig];[lsrc]scale={}:-1,colorchannelmixer=aa={}[logo];[lbig]{}{}[logobig]",
        p.logo_input, p.logo_width, two(p.logo_opacity),
        fmt::format("scale={}:{}:force_original_aspect_ratio=decrease", 560, 220), fade));
    open_overlay_layer(chains, current, counter, "logo",
                       fmt::format("overlay={}:{}:format=auto:enable='lt(t,{})'", p.logo_x, p.logo_y, s));
  }

  if (has_font && !blank(ctx.watermark)) {
    // The watermark normally sits at the bottom right and moves to the left when the logo takes
    // that corner.
    const bool left = p.has_logo && iequals_ascii(ctx.logo_position, "bottom-right");
    current += d.text_layer(trim_unicode(ctx.watermark),
                            fmt::format("fontsize=38:fontcolor=white@0.72:shadowcolor=black@0.6:shadowx=2:shadowy=2:"
                                        "x={}:y=h-th-64{}",
                                        left ? "48" : "w-tw-48",
                                        p.end_card_shown ? fmt::format(":enable='lt(t,{})'", s) : std::string()));
  }

  if (p.end_card_shown) {
    std::string strength = "0.8";
    // With smooth motion the blur already quiets the picture, so a lighter black of 0.55 is laid
    // over it instead of 0.8.
    if (p.smooth) {
      current += fmt::format(",boxblur=18:1:enable='gte(t,{})'", s);
      strength = "0.55";
    }
    current += fmt::format(",drawbox=x=0:y=0:w=iw:h=ih:color=black@{}:t=fill:enable='gte(t,{})'", strength, s);
  }

  if (has_font && !blank(ctx.title)) {
    const auto lines = split_lines(wrap_caption_lines(trim_unicode(ctx.title), 20));
    chains.push_back(title_canvas(d, lines));
    // The title starts 70 pixels low and slides up to its place in 0.45 seconds; halfway, at
    // 0.225, it is 35 pixels low.
    const std::string motion = p.smooth ? "'if(lt(t,0.45),70*(1-t/0.45),0)'" : "0";
    open_overlay_layer(chains, current, counter, "title", fmt::format("overlay=0:{}:enable='lt(t,{})'", motion, three(3.0)));
  }

  // The card's text and accent line need a font. Without one the darkened background and the large
  // logo still appear.
  if (p.end_card_shown && has_font) {
    chains.push_back(end_card_canvas(d));
    const std::string motion =
        p.smooth ? fmt::format("'if(lt(t-{0},0.5),50*(1-(t-{0})/0.5),0)'", s) : std::string("0");
    open_overlay_layer(chains, current, counter, "endcard", fmt::format("overlay=0:{}:enable='gte(t,{})'", motion, s));
  }

  if (p.end_card_shown && p.has_logo) {
    // Centres the logo in the 220 pixel band that starts at 540: a height of 200 settles at 550.
    // Smooth motion starts it 40 pixels lower and takes half a second.
    const std::string position = p.smooth ? fmt::format("'{}+({}-h)/2+40*(1-clip((t-{})/0.5,0,1))'", 540, 220, s)
                                          : fmt::format("'{}+({}-h)/2'", 540, 220);
    open_overlay_layer(chains, current, counter, "logobig",
                       fmt::format("overlay=(W-w)/2:{}:format=auto:enable='gte(t,{})'", position, s));
  }

  chains.push_back(current + "[v]");
  std::string graph;
  for (const auto& chain : chains) {
    if (!graph.empty()) graph.push_back(';');
    graph += chain;
  }
  return graph;
}

// Begins with a semicolon because it is appended to the video graph. Without music, [a] is the
// clip's sound or, when that is not kept, the generated silence in input 1.
std::string brand_edit_audio_graph(const BrandEditContext& ctx) {
  const BrandEditPlan p = plan_brand_edit(ctx);
  if (!ctx.music_path) return ctx.keep_clip_audio ? ";[0:a]anull[a]" : ";[1:a]anull[a]";
  // duration=first ends the mix with the clip although the music loops, and normalize=0 stops amix
  // from lowering both sounds.
  if (ctx.keep_clip_audio)
    return fmt::format(
        ";[1:a]volume={}[bed];[0:a][bed]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
        "afade=t=out:st={}:d=1.5[a]",
        two(p.music_level), three(p.music_fade_out));
  // Music on its own plays at three times the set level, capped at 1: 0.25 gives 0.75 and 0.5
  // gives 1.
  return fmt::format(";[1:a]volume={},afade=t=out:st={}:d=1.5[a]", two(std::min(3 * p.music_level, 1.0)),
                     three(p.music_fade_out));
}

std::vector<std::string> build_brand_edit_args(const BrandEditContext& ctx) {
  const BrandEditPlan p = plan_brand_edit(ctx);
  std::vector<std::string> a = {"-y", "-hide_banner"};
  append_file_input(a, ctx.input_path);
  if (ctx.music_path) {
    // Input options apply to the input that follows, so the loop flags have to come directly
    // before the music here and the logo below.
    a.insert(a.end(), {"-stream_loop", "-1"});
    append_file_input(a, *ctx.music_path);
  } else if (!ctx.keep_clip_audio) {
    a.insert(a.end(), {"-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=44100"});
  }
  if (p.has_logo) {
    a.insert(a.end(), {"-loop", "1"});
    append_still_image_input(a, *ctx.logo_path);
  }
  // Looped music, generated silence and the looped logo have no end of their own, so -t with the
  // clip's duration stops the output. The output name stays last, after the options that apply to
  // it.
  a.insert(a.end(), {"-filter_complex", brand_edit_video_graph(ctx) + brand_edit_audio_graph(ctx), "-map", "[v]",
                     "-map", "[a]", "-t", three(ctx.duration), "-c:v", "libx264", "-preset", "veryfast", "-crf", "21",
                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k", "-ar", "44100", "-movflags", "+faststart",
                     ffmpeg_file_url(ctx.output_path)});
  return a;
}

}  // namespace zem::media
