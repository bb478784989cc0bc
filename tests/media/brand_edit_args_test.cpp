// The brand edit's argument list and filter graph, compared with the
// layouts they must produce.
#include <gtest/gtest.h>

#include <cmath>

#include "media/rudo_brand_edit_args.hpp"

namespace zem {
namespace brand_edit_args_test {
using namespace zem::media;
namespace {

// The chain fits the picture inside 1080x1920 without cropping and centres it: a square clip
// becomes 1080x1080 with (1920-1080)/2 = 420 black rows above and below. It has no output label,
// because the expected graphs go on with a comma or close it with [v] or [layer1].
constexpr char kBase[] =
    "[0:v]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black,"
    "setsar=1,fps=30";

// Fields not set here keep the context's defaults, and many expectations rest on those: a 3.5 s
// end card, a logo 194 wide, the accent 0xF26B1D and the clip's own sound kept.
BrandEditContext clip(double seconds) {
  BrandEditContext c;
  c.input_path = "/clips/in.mp4";
  c.output_path = "/work/out.mp4";
  c.duration = seconds;
  return c;
}

// A match tells neither position nor count, so several searches below include neighbouring quotes,
// commas or labels to pin the place.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The whole list is compared because ffmpeg applies options to the file that follows them: the
// protocol whitelist must stand before -i and the codec options before the output. The file:
// prefix keeps a path with a colon from being read as a protocol. The transition "none" removes
// the opening fade that the default adds.
TEST(BrandEditArgs, PlainClipIsTheBaseChainAndItsOwnSound) {
  auto c = clip(10);
  c.transition = "none";
  const std::vector<std::string> expected = {
      "-y", "-hide_banner", "-protocol_whitelist", "file", "-i", "file:/clips/in.mp4", "-filter_complex",
      std::string(kBase) + "[v];[0:a]anull[a]", "-map", "[v]", "-map", "[a]", "-t", "10.000", "-c:v", "libx264",
      "-preset", "veryfast", "-crf", "21", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k", "-ar", "44100",
      "-movflags", "+faststart", "file:/work/out.mp4"};
  EXPECT_EQ(build_brand_edit_args(c), expected);
}

// The end card starts at 10 - 3.5 = 6.5 s. The corner logo and the watermark stop there, the blur,
// the dimming and the card start there, and the texts follow at 6.85 and 7.0 s. The title's
// fade-out begins at 2.6 s and takes 0.4 s, so it is finished when its overlay is switched off at
// 3.0 s.
TEST(BrandEditArgs, EveryLayerInOrder) {
  auto c = clip(10);
  c.font_path = "/f.ttf";
  c.title = " Big News ";
  // The style supplies both the SPECIAL OFFER ribbon and the accent 0xE53935, since no accent
  // colour is set.
  c.style = "offer";
  c.logo_path = "/l.png";
  c.watermark = "zemora.app";
  c.end_text = "Thanks";
  c.contact_lines = {"a@b.c"};
  // The logo appears in the corner and on the end card, so it is split into two labels, each of
  // which can feed one filter. In the transparent layers replace=1 makes drawbox write its own
  // alpha; a box that was merely blended in would stay invisible there.
  const std::string graph = std::string(
      "[1:v]format=rgba,split[lsrc][lbig];[lsrc]scale=194:-1,colorchannelmixer=aa=0.90[logo];"
      "[lbig]scale=560:220:force_original_aspect_ratio=decrease,fade=t=in:st=6.500:d=0.5:alpha=1[logobig];") +
      kBase + ",fade=t=in:st=0:d=0.5[layer1];"
      "color=c=black@0.0:s=1080x1920:r=30:d=10.000,format=yuva444p,"
      "drawbox=x=0:y=340:w=1080:h=600:color=black@0.55:t=fill:replace=1,"
      "drawbox=x=301:y=650:w=478:h=64:color=0xE53935@1:t=fill:replace=1,"
      "drawtext=fontfile='/f.ttf':text='SPECIAL\\ OFFER':fontsize=38:fontcolor=white:x=(w-text_w)/2:y=660,"
      "drawtext=fontfile='/f.ttf':text='Big\\ News':fontsize=80:fontcolor=white:x=(w-text_w)/2:y=770,"
      "drawbox=x=460:y=880:w=160:h=8:color=0xE53935@1:t=fill:replace=1,"
      "fade=t=in:st=0:d=0.45:alpha=1,fade=t=out:st=2.600:d=0.4:alpha=1[title];"
      "[layer1][logo]overlay=W-w-48:48:format=auto:enable='lt(t,6.500)',"
      "drawtext=fontfile='/f.ttf':text='zemora.app':fontsize=38:fontcolor=white@0.72:shadowcolor=black@0.6:"
      "shadowx=2:shadowy=2:x=w-tw-48:y=h-th-64:enable='lt(t,6.500)',"
      "boxblur=18:1:enable='gte(t,6.500)',drawbox=x=0:y=0:w=iw:h=ih:color=black@0.55:t=fill:enable='gte(t,6.500)'"
      "[layer2];"
      "color=c=black@0.0:s=1080x1920:r=30:d=10.000,format=yuva444p,"
      "drawtext=fontfile='/f.ttf':text='Thanks':fontsize=66:fontcolor=white:x=(w-text_w)/2:y=840:"
      "alpha='clip((t-6.850)/0.35,0,1)',"
      "drawbox=x=480:y=936:w=120:h=6:color=0xE53935@1:t=fill:replace=1,"
      "drawtext=fontfile='/f.ttf':text='a@b.c':fontsize=46:fontcolor=white@0.95:x=(w-text_w)/2:y=994:"
      "alpha='clip((t-7.000)/0.35,0,1)',"
      "fade=t=in:st=6.500:d=0.4:alpha=1[endcard];"
      "[layer2][title]overlay=0:'if(lt(t,0.45),70*(1-t/0.45),0)':enable='lt(t,3.000)'[layer3];"
      "[layer3][endcard]overlay=0:'if(lt(t-6.500,0.5),50*(1-(t-6.500)/0.5),0)':enable='gte(t,6.500)'[layer4];"
      "[layer4][logobig]overlay=(W-w)/2:'540+(220-h)/2+40*(1-clip((t-6.500)/0.5,0,1))':format=auto:"
      "enable='gte(t,6.500)'[v]";
  EXPECT_EQ(brand_edit_video_graph(c), graph);
  auto args = build_brand_edit_args(c);
  // Six arguments lead up to and include the clip, and six more belong to the logo. The still
  // picture is looped so that it has frames late enough for the fade at 6.5 s; the output's -t
  // ends the otherwise endless input.
  const std::vector<std::string> inputs(args.begin(), args.begin() + 12);
  EXPECT_EQ(inputs, (std::vector<std::string>{"-y", "-hide_banner", "-protocol_whitelist", "file", "-i",
                                               "file:/clips/in.mp4", "-loop", "1", "-protocol_whitelist", "file",
                                               "-i", "file:/l.png"}));
  // Index 12 is -filter_complex, so the graph is at 13. The audio part brings its own leading
  // semicolon, which lets the two strings be joined directly.
  EXPECT_EQ(args[13], graph + ";[0:a]anull[a]");
}

TEST(BrandEditArgs, DerivedValues) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain pointer. Each row changes a fresh clip, so no
    // setting carries over to the next row.
    void (*set)(BrandEditContext&);
    // Lengths are held between 2 and 8 seconds, so 1 becomes 2 and 20 becomes 8. Zero, negative
    // and NaN count as unset and give 3.5.
    double end_card;
    // A usable colour has six hex digits once blanks and leading # signs are gone. "e5393" is one
    // short, so the style's colour 0xF5A623 is taken. Styles match after trimming and in any case,
    // but by key: "special offer" is the ribbon's wording, not a key, and gets the default accent
    // without a ribbon.
    std::string accent, ribbon;
    // The percentage is taken of the 1080 frame width and rounded: 7 percent is 75.6 and gives 76.
    // The range is 5 to 40 percent, so 2 yields 54 and 90 yields 432.
    unsigned logo_width;
    // Values above 1 are capped at 1, while zero and below mean the default 0.9, so zero does not
    // hide the logo.
    double opacity;
  } cases[] = {
      {"defaults", [](BrandEditContext&) {}, 3.5, "0xF26B1D", "", 194, 0.9},
      {"end card 1 s", [](BrandEditContext& c) { c.end_card_seconds = 1; }, 2, "0xF26B1D", "", 194, 0.9},
      {"end card 20 s", [](BrandEditContext& c) { c.end_card_seconds = 20; }, 8, "0xF26B1D", "", 194, 0.9},
      {"end card 0", [](BrandEditContext& c) { c.end_card_seconds = 0; }, 3.5, "0xF26B1D", "", 194, 0.9},
      {"end card -3", [](BrandEditContext& c) { c.end_card_seconds = -3; }, 3.5, "0xF26B1D", "", 194, 0.9},
      {"end card NaN", [](BrandEditContext& c) { c.end_card_seconds = NAN; }, 3.5, "0xF26B1D", "", 194, 0.9},
      {"opacity 1.5, size 2", [](BrandEditContext& c) { c.logo_opacity = 1.5, c.logo_size_percent = 2; }, 3.5,
       "0xF26B1D", "", 54, 1.0},
      {"opacity 0, size 90", [](BrandEditContext& c) { c.logo_opacity = 0, c.logo_size_percent = 90; }, 3.5,
       "0xF26B1D", "", 432, 0.9},
      {"size NaN, opacity -1", [](BrandEditContext& c) { c.logo_size_percent = NAN, c.logo_opacity = -1; }, 3.5,
       "0xF26B1D", "", 194, 0.9},
      {"size 7 rounds to 76", [](BrandEditContext& c) { c.logo_size_percent = 7; }, 3.5, "0xF26B1D", "", 76, 0.9},
      {"accent ##e53935", [](BrandEditContext& c) { c.accent_color = " ##e53935"; }, 3.5, "0xE53935", "", 194, 0.9},
      {"five hex digits", [](BrandEditContext& c) { c.accent_color = "e5393", c.style = "motivation"; }, 3.5,
       "0xF5A623", "MOTIVATION", 194, 0.9},
      {"not hex", [](BrandEditContext& c) { c.accent_color = "zz3935", c.style = "progress"; }, 3.5, "0x1E88E5",
       "WORK IN PROGRESS", 194, 0.9},
      {"style  Offer ", [](BrandEditContext& c) { c.style = " Offer "; }, 3.5, "0xE53935", "SPECIAL OFFER", 194, 0.9},
      {"style special offer", [](BrandEditContext& c) { c.style = "special offer"; }, 3.5, "0xF26B1D", "", 194, 0.9},
      {"style project-completion", [](BrandEditContext& c) { c.style = "PROJECT-COMPLETION"; }, 3.5, "0x2E9E4F",
       "PROJECT COMPLETED", 194, 0.9},
  };
  for (const auto& k : cases) {
    auto c = clip(10);
    k.set(c);
    auto p = plan_brand_edit(c);
    EXPECT_EQ(p.end_card, k.end_card) << k.what;
    EXPECT_EQ(p.accent, k.accent) << k.what;
    EXPECT_EQ(p.ribbon, k.ribbon) << k.what;
    EXPECT_EQ(p.logo_width, k.logo_width) << k.what;
    EXPECT_EQ(p.logo_opacity, k.opacity) << k.what;
  }
}

// A card of 3.5 s must begin after the title's 3 s. In a 6.6 s clip it would start at 3.1 s and is
// shown; in a 6.5 s clip it would start at exactly 3.0 s and is left out.
TEST(BrandEditArgs, EndCardNeedsTimeAndSomethingToShow) {
  struct Case {
    double seconds;
    const char* end_text;
    // Blank entries count as nothing, while a single real contact, or a logo alone, is enough for
    // a card.
    std::vector<std::string> contacts;
    bool logo;
    bool shown;
  } cases[] = {
      {10, "Thanks", {}, false, true},  {6, "Thanks", {"x"}, true, false}, {6.6, "", {"x"}, false, true},
      {6.5, "Thanks", {}, false, false}, {10, " ", {" ", ""}, false, false}, {10, "", {}, true, true},
  };
  for (const auto& k : cases) {
    auto c = clip(k.seconds);
    c.font_path = "/f.ttf";
    c.end_text = k.end_text;
    c.contact_lines = k.contacts;
    if (k.logo) c.logo_path = "/l.png";
    const std::string graph = brand_edit_video_graph(c);
    EXPECT_EQ(has(graph, "[endcard]"), k.shown) << k.seconds << " " << k.end_text;
    // Blur and card must come or go together; a blur alone would hide the clip's ending behind
    // nothing.
    EXPECT_EQ(has(graph, "boxblur=18:1"), k.shown) << k.seconds;
  }
  auto c = clip(10);
  c.end_text = "Thanks";
  EXPECT_TRUE(has(brand_edit_video_graph(c), "drawbox=x=0:y=0:w=iw:h=ih:color=black@0.55:t=fill:enable='gte(t,6.500)'"))
      << "the dimming comes without a font too";
  EXPECT_FALSE(has(brand_edit_video_graph(c), "drawtext"));
}

TEST(BrandEditArgs, TitleOfTwoLinesWithoutRibbonAndPlainMotion) {
  auto c = clip(10);
  c.font_path = "/f.ttf";
  c.title = "A title that wraps into two";
  c.transition = "fade";
  const std::string graph = brand_edit_video_graph(c);
  EXPECT_TRUE(has(graph,
                  "format=yuva444p,drawbox=x=0:y=360:w=1080:h=600:color=black@0.55:t=fill:replace=1,"
                  "drawtext=fontfile='/f.ttf':text='A\\ title\\ that\\ wraps':fontsize=80:fontcolor=white:"
                  "x=(w-text_w)/2:y=690,drawtext=fontfile='/f.ttf':text='into\\ two':fontsize=80:fontcolor=white:"
                  "x=(w-text_w)/2:y=790,drawbox=x=460:y=900:w=160:h=8:color=0xF26B1D@1:t=fill:replace=1,"
                  "fade=t=in:st=0:d=0.45:alpha=1,fade=t=out:st=2.600:d=0.4:alpha=1[title]"))
      << graph;
  // With "fade" the title stays in place, where the default transition slides it up by 70 pixels.
  // Nothing else is layered over it, so its overlay closes the graph with [v].
  EXPECT_TRUE(has(graph, "[title]overlay=0:0:enable='lt(t,3.000)'[v]")) << graph;
  // The title's own fade lasts 0.45 s and cannot match this text, so a pass means the base chain
  // has its fade.
  EXPECT_TRUE(has(graph, ",fade=t=in:st=0:d=0.5")) << "fade has the opening fade";
}

TEST(BrandEditArgs, AtMostFiveContactsRevealedInTurn) {
  auto c = clip(10);
  c.font_path = "/f.ttf";
  c.transition = "smooth";
  c.contact_lines = {"  one ", "", "two", "three", "four", "five", "six", "seven"};
  const std::string graph = brand_edit_video_graph(c);
  for (const char* shown : {"'one'", "'two'", "'three'", "'four'", "'five'"}) EXPECT_TRUE(has(graph, shown)) << shown;
  // Blanks are dropped before counting: "five" is the sixth entry and still shown, "six" is the
  // seventh and is not.
  EXPECT_FALSE(has(graph, "'six'"));
  // No headline: the bar at 720 + 12, contacts from 790, 72 apart, revealed
  // from S + 0.35 in steps of 0.15.
  EXPECT_TRUE(has(graph, "drawbox=x=480:y=732:w=120:h=6"));
  EXPECT_TRUE(has(graph, "text='one':fontsize=46:fontcolor=white@0.95:x=(w-text_w)/2:y=790:alpha='clip((t-6.850)/0.35"));
  // The fifth contact lands at 790 + 4 * 72 = 1078 and appears from 6.85 + 4 * 0.15 = 7.45 s. The
  // empty entry uses up neither a row nor a step.
  EXPECT_TRUE(has(graph, "text='five':fontsize=46:fontcolor=white@0.95:x=(w-text_w)/2:y=1078:alpha='clip((t-7.450)/0.35"));
}

// The watermark keeps to the bottom right and moves to the left margin when the logo takes that
// corner. Position names match in any case, and an unknown one means top-right.
TEST(BrandEditArgs, LogoCornersAndTheWatermarkSide) {
  struct Case {
    const char* position;
    const char* overlay;
    const char* watermark_x;
  } cases[] = {
      {"top-left", "overlay=48:48:format=auto", "x=w-tw-48"},
      {"bottom-left", "overlay=48:H-h-48:format=auto", "x=w-tw-48"},
      {"BOTTOM-RIGHT", "overlay=W-w-48:H-h-48:format=auto", "x=48:"},
      {"top-right", "overlay=W-w-48:48:format=auto", "x=w-tw-48"},
      {" bottom-left", "overlay=W-w-48:48:format=auto", "x=w-tw-48"},  // not trimmed here
  };
  for (const auto& k : cases) {
    // Five seconds are too short for an end card, so the logo is needed once and its chain has no
    // split.
    auto c = clip(5);
    c.font_path = "/f.ttf";
    c.logo_path = "/l.png";
    c.logo_position = k.position;
    c.watermark = "mark";
    const std::string graph = brand_edit_video_graph(c);
    EXPECT_TRUE(has(graph, "[layer1][logo]" + std::string(k.overlay))) << k.position << "\n" << graph;
    EXPECT_TRUE(has(graph, k.watermark_x)) << k.position;
    EXPECT_TRUE(has(graph, "[1:v]scale=194:-1,format=rgba,colorchannelmixer=aa=0.90[logo]")) << k.position;
  }
}

TEST(BrandEditArgs, AudioCasesAndTheLogoInput) {
  struct Case {
    bool music;
    bool keep;
    // These arguments stand between the clip and the logo, so a music or silence input takes index
    // 1 and moves the logo from [1:v] to [2:v].
    std::vector<std::string> extra;
    std::string audio;
    const char* logo_input;
  } cases[] = {
      {false, true, {}, ";[0:a]anull[a]", "[1:v]"},
      {false, false, {"-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=44100"}, ";[1:a]anull[a]",
       "[2:v]"},
      {true, true, {"-stream_loop", "-1", "-protocol_whitelist", "file", "-i", "file:/m.mp3"},
       ";[1:a]volume=0.40[bed];[0:a][bed]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
       "afade=t=out:st=8.500:d=1.5[a]",
       "[2:v]"},
      {true, false, {"-stream_loop", "-1", "-protocol_whitelist", "file", "-i", "file:/m.mp3"},
       ";[1:a]volume=1.00,afade=t=out:st=8.500:d=1.5[a]", "[2:v]"},
  };
  for (const auto& k : cases) {
    auto c = clip(10);
    c.logo_path = "/l.png";
    c.keep_clip_audio = k.keep;
    // The volume counts when music lies under the clip's sound, hence 0.40 in the mixed row; music
    // that replaces the sound plays at 1.00 despite this setting. The song is looped to cover the
    // clip, and duration=first ends the mix with the clip's sound.
    c.music_volume = 0.4;
    if (k.music) c.music_path = "/m.mp3";
    auto args = build_brand_edit_args(c);
    std::vector<std::string> extra(args.begin() + 6, args.begin() + 6 + static_cast<long>(k.extra.size()));
    EXPECT_EQ(extra, k.extra) << k.audio;
    EXPECT_EQ(args[6 + k.extra.size()], "-loop");
    // After the extra input come the logo's six arguments and then -filter_complex, so the graph
    // is seven places further on.
    const std::string& graph = args[6 + k.extra.size() + 7];
    EXPECT_TRUE(graph.ends_with(k.audio)) << graph;
    EXPECT_TRUE(graph.starts_with(k.logo_input)) << graph;
  }
  // The closing fade normally starts 1.5 s before the end, at 8.5 s for a 10 s clip. Here that
  // would be -0.5 s, so it is held at 0. A volume of 0 counts as unset and gives 0.25.
  auto c = clip(1);
  c.music_path = "/m.mp3";
  c.music_volume = 0;
  EXPECT_EQ(brand_edit_audio_graph(c),
            ";[1:a]volume=0.25[bed];[0:a][bed]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
            "afade=t=out:st=0.000:d=1.5[a]");
}

// The current chain is kept open, without an output label. Each call closes it under the next
// layer number, moves it to the finished chains and starts a new one that lays the named picture
// over it. The last chain stays open, so the caller can append filters or close it with [v].
TEST(BrandEditArgs, OverlayLayersGetFreshLabels) {
  std::vector<std::string> chains = {"x[logo]"};
  std::string current = "[0:v]null";
  int counter = 0;
  open_overlay_layer(chains, current, counter, "logo", "overlay=1:2");
  open_overlay_layer(chains, current, counter, "title", "overlay=0:0");
  EXPECT_EQ(chains, (std::vector<std::string>{"x[logo]", "[0:v]null[layer1]", "[layer1][logo]overlay=1:2[layer2]"}));
  EXPECT_EQ(current, "[layer2][title]overlay=0:0");
  EXPECT_EQ(counter, 2);
}

}  // namespace
}  // namespace brand_edit_args_test
}  // namespace zem
