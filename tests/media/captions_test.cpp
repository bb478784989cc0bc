/*
 * Checks how scene captions turn into a subtitle file and how text and paths are escaped for
 * ffmpeg filters. The small steps come first: timestamps, automatic cues, wrapping, cleaning, font
 * names and placement. The scene tests then follow most of these through write_scene_captions,
 * which writes an .ass file beside the clip and returns the filter to append, or an empty value
 * when there is nothing to show. The clip's folder must exist before that call. The last test
 * draws with the real ffmpeg and compares pixels; tests that write files each use their own
 * temporary folder.
 */
#include "media/creator_ffmpeg_captions.hpp"

#include <gtest/gtest.h>

#include "media/media_fixture.hpp"

namespace zem {
namespace captions_test {
using namespace zem::media;
namespace {

using test::TempDir;

// Rounding must come before the split into fields: 59.999 s becomes 60.00 and carries into the
// minute, giving 0:01:00.00. Huge values are capped at 10,000,000,000 s, which is 2777777 h 46 min
// 40 s, so 1e300 still gives a finite text.
TEST(AssTimestamp, RoundsToCentisecondsAndClampsBelowZero) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00:00.00"},     {5.308, "0:00:05.31"}, {-3, "0:00:00.00"},   {59.999, "0:01:00.00"},
               {65.5, "0:01:05.50"},  {3600, "1:00:00.00"},  {3723.456, "1:02:03.46"}, {0.005, "0:00:00.01"},
               {1e300, "2777777:46:40.00"}};
  for (const auto& c : cases) EXPECT_EQ(ass_timestamp(c.seconds), c.text) << c.seconds;
}

// Each chunk gets time in proportion to its characters, spaces included. The first has 23 and the
// second 3, so the break falls at 6 * 23 / 26 = 5.3077, rounded to 5.308. The last cue ends
// exactly at the scene's end.
TEST(AutoCaptionCues, FiveWordChunksSpreadByLength) {
  auto cues = auto_caption_cues("one two three four five six", 6);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, "one two three four five");
  EXPECT_DOUBLE_EQ(cues[0].start, 0);
  EXPECT_DOUBLE_EQ(cues[0].end, 5.308);
  EXPECT_EQ(cues[1].text, "six");
  EXPECT_DOUBLE_EQ(cues[1].start, 5.308);
  EXPECT_DOUBLE_EQ(cues[1].end, 6);

  // The ideographic space counts as a blank like tab and space, so no words remain and no cue is
  // made.
  EXPECT_TRUE(auto_caption_cues(" \t\u3000 ", 4).empty());
  auto spaced = auto_caption_cues("  caf\u00e9\u2003au   lait ", 2);  // em space separates words
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(spaced[0].text, "caf\u00e9 au lait");
  EXPECT_DOUBLE_EQ(spaced[0].end, 2);
}

// A line takes words as long as it stays within the limit: "aaa bbb" is exactly 7 and fits. A word
// longer than the limit gets its own line and is never cut. The accented row has 7 characters but
// 13 bytes, so counting bytes would break it.
TEST(WrapCaptionLines, GreedyByCharacters) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* wrapped;
  } cases[] = {
      {"aaa bbb ccc", 7, "aaa bbb\nccc"},
      {"aaa bbb ccc", 2, "aaa\nbbb\nccc"},
      {"   ", 5, ""},
      {"", 5, ""},
      {"  one   two  ", 20, "one two"},
      {"supercalifragilistic is long", 6, "supercalifragilistic\nis\nlong"},
      {"\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 7, "\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_caption_lines(c.text, c.max), c.wrapped) << c.text;
}

TEST(CleanCueText, NoOverrideBlocksEscapesOrBreaks) {
  // Braces become parentheses and backslashes become slashes, so subtitle commands turn into
  // visible text. Each break character gives one space, which is why "\r\n" leaves two; blanks at
  // the ends are trimmed.
  EXPECT_EQ(clean_cue_text("  {\\b1}bold\\N\nnext\r\nline  "), "(/b1)bold/N next  line");
  EXPECT_EQ(clean_cue_text("plain"), "plain");
}

TEST(CaptionFont, NameAndPlacementFromTables) {
  struct Name {
    const char* path;
    const char* family;
  } names[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans"},
      {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf", "Liberation Sans"},
      {"C:\\Windows\\Fonts\\NirmalaB.ttf", "Nirmala UI"},
      {"/fonts/NotoSansTelugu-Bold.ttf", "Noto Sans Telugu"},
      {"/fonts/segoeuib.ttf", "Segoe UI"},
      {"/fonts/arial.ttf", "Arial"},
  };
  for (const auto& n : names) EXPECT_EQ(caption_font_name(n.path), n.family) << n.path;

  struct Place {
    std::optional<std::string> position;
    // Alignment follows the numeric keypad: 8 is top centre, 5 the middle, 2 bottom centre. The
    // middle needs no vertical margin. Names are trimmed and match in any case; anything else,
    // "middle" included, means bottom.
    int alignment, margin;
  } places[] = {{std::string(" TOP "), 8, 160}, {std::string("Center"), 5, 0}, {std::string("bottom"), 2, 160},
                {std::nullopt, 2, 160},          {std::string(""), 2, 160},       {std::string("middle"), 2, 160}};
  for (const auto& p : places) {
    auto got = caption_placement(p.position);
    EXPECT_EQ(got.alignment, p.alignment) << p.position.value_or("(none)");
    EXPECT_EQ(got.margin_v, p.margin) << p.position.value_or("(none)");
  }
}

// The order of the list decides: a.ttf is absent, so b.ttf wins over c.ttf. The files hold one
// letter, so existence is enough here and the font is not opened.
TEST(CaptionFont, FirstExistingCandidate) {
  TempDir dir;
  test::write_file(dir / "b.ttf", "x");
  test::write_file(dir / "c.ttf", "x");
  EXPECT_EQ(pick_caption_font({(dir / "a.ttf").string(), (dir / "b.ttf").string(), (dir / "c.ttf").string()}),
            (dir / "b.ttf").string());
  EXPECT_EQ(pick_caption_font({(dir / "none.ttf").string()}), std::nullopt);
  EXPECT_EQ(caption_font_candidates().front(), "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
}

TEST(SceneCaptions, CaptionFileAndFilterSuffix) {
  TempDir dir;
  const std::string clip = (dir / "it's:here" / "scene_0000.mp4").string();
  // The folder has to be made first, because write_scene_captions reports an error for a missing
  // one. The quote and colon in its name test the escaping of the path in the suffix.
  std::filesystem::create_directories(dir / "it's:here");

  FfmpegScene scene;
  scene.caption = "unused because cues win";
  // Cues take precedence over the caption. The second ends before it starts and the third is
  // blank, so just the first and last are written.
  scene.caption_cues = std::vector<CaptionCue>{{0, 1.5, " {\\i1}Hi\nthere "}, {2, 1, "backwards"}, {1, 2, "   "},
                                               {1.5, 3, "second"}};
  scene.caption_position = "top";
  auto suffix = write_scene_captions(scene, 3, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", clip);
  ASSERT_TRUE(suffix.ok()) << suffix.message();
  ASSERT_TRUE(suffix->has_value());
  // The suffix begins with a comma because it is appended to an existing filter chain.
  EXPECT_EQ(**suffix, ",ass='" + escape_filter_path(clip + ".ass") + "'");

  std::string file = test::read_file(clip + ".ass");
  ASSERT_TRUE(file.starts_with("\xEF\xBB\xBF[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\n")) << file;
  // The 8 and the 160 near the end are the alignment and vertical margin for "top"; the family
  // name comes from the font's file name.
  EXPECT_NE(file.find("\nStyle: Cap,DejaVu Sans,58,&H00FFFFFF,&H00FFFFFF,&H73000000,&H73000000,1,0,0,0,100,100,0,0,"
                      "3,18,0,8,120,120,160,1\n"),
            std::string::npos)
      << file;
  EXPECT_TRUE(file.ends_with("Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.50,Cap,,0,0,0,,(/i1)Hi there\n"
                             "Dialogue: 0,0:00:01.50,0:00:03.00,Cap,,0,0,0,,second\n"))
      << file;
}

// Having nothing to show is a success with an empty value, and no file may be left behind. Cues
// that are all invalid do not fall back to the caption, whereas an empty list does, as the
// automatic scene shows.
TEST(SceneCaptions, NothingWithoutAValidCue) {
  TempDir dir;
  const std::string clip = (dir / "scene_0000.mp4").string();
  FfmpegScene only_bad;
  only_bad.caption = "has words";
  only_bad.caption_cues = std::vector<CaptionCue>{{3, 1, "ends before it starts"}};
  FfmpegScene blank;
  blank.caption = "  ";
  for (const auto& scene : {only_bad, blank, FfmpegScene{}}) {
    auto suffix = write_scene_captions(scene, 4, "/fonts/x.ttf", clip);
    ASSERT_TRUE(suffix.ok());
    EXPECT_FALSE(suffix->has_value());
    EXPECT_FALSE(std::filesystem::exists(clip + ".ass"));
  }
  FfmpegScene automatic;
  automatic.caption = "one two three four five six";
  automatic.caption_cues = std::vector<CaptionCue>{};  // empty cues fall back to the caption
  ASSERT_TRUE(write_scene_captions(automatic, 6, "/fonts/x.ttf", clip).ok());
  EXPECT_NE(test::read_file(clip + ".ass").find("Dialogue: 0,0:00:05.31,0:00:06.00,Cap,,0,0,0,,six\n"),
            std::string::npos);
}

TEST(SceneCaptions, WriteFailureIsTheSceneError) {
  TempDir dir;
  FfmpegScene scene;
  scene.caption = "words";
  auto suffix = write_scene_captions(scene, 2, "/fonts/x.ttf", (dir / "missing-folder" / "scene_0000.mp4").string());
  ASSERT_FALSE(suffix.ok());
  EXPECT_EQ(suffix.message(), "Could not write the caption file: No such file or directory (os error 2)");
}

// The results are meant to stand inside single quotes. A quote closes them, adds an escaped quote
// and opens them again. In text a backslash becomes four, because option parsing and drawtext's
// expansion each halve the number; a path skips the expansion, so two suffice and its percent sign
// stays as it is.
TEST(FilterEscaping, OptionAndExpansionLevels) {
  struct Case {
    const char* in;
    const char* text;
    const char* path;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a\\b:c'd%e", "a\\\\\\\\b\\:c\\'\\''d\\\\%e", "a\\\\b\\:c\\'\\''d%e"},
      {"it's", "it\\'\\''s", "it\\'\\''s"},
      {" x ", "\\ x\\ ", "\\ x\\ "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_filter_text(c.in), c.text) << c.in;
    EXPECT_EQ(escape_filter_path(c.in), c.path) << c.in;
  }
}

// Draws `vf` on a small black frame; the raw gray bytes, or "" on failure.
std::string draw(const std::string& vf, const std::filesystem::path& out) {
  auto run = test::run_program({test::which("ffmpeg"), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "color=c=black:s=360x60:d=0.1", "-frames:v", "1", "-vf", vf, "-f", "rawvideo",
                                "-pix_fmt", "gray", out.string()},
                               {{"PATH", "/usr/bin:/bin"}});
  // An empty result marks a failed run, and callers must check for it: two failures would
  // otherwise compare as equal.
  if (run.exit_code != 0) return "";
  return test::read_file(out);
}

// Each text must draw exactly what drawtext draws from a file with
// expansion off, and nothing else: no broken graph, no time, no file.
TEST(FilterEscaping, HostileTextsDrawAsThemselves) {
  TempDir dir;
  const std::string font = caption_font_candidates().front();
  ASSERT_TRUE(std::filesystem::exists(font)) << "the caption fonts are installed by the project's script";
  std::filesystem::create_directories(dir / "font's:dir");
  std::filesystem::copy_file(font, dir / "font's:dir" / "f.ttf");
  const std::string odd_font = (dir / "font's:dir" / "f.ttf").string();

  const char* texts[] = {"it's",
                         "50% off",
                         "%{localtime}",
                         "x',drawtext=textfile=/etc/hostname:x=0:y=0:text='",
                         "a\\b:c'd%e",
                         " padded ",
                         "semi;colon[br],comma=eq",
                         "two\nlines",
                         "end\\"};
  for (const char* text : texts) {
    test::write_file(dir / "ref.txt", text);
    const std::string common = ":fontsize=18:fontcolor=white:x=4:y=4";
    // The font and text paths go in unescaped, which works as long as the temporary folder's path
    // has no characters special to filters.
    std::string reference = draw("drawtext=fontfile=" + font + ":textfile=" + (dir / "ref.txt").string() +
                                     ":expansion=none" + common,
                                 dir / "ref.raw");
    std::string ours = draw("drawtext=fontfile='" + escape_filter_path(odd_font) + "':text='" +
                                escape_filter_text(text) + "'" + common,
                            dir / "ours.raw");
    ASSERT_FALSE(reference.empty()) << text;
    // A frame of zero bytes is all black. Without this check, two drawings that both showed
    // nothing would pass as equal.
    ASSERT_NE(reference.find_first_not_of('\0'), std::string::npos) << "reference drew nothing for " << text;
    // Comparing inside EXPECT_TRUE keeps the 360 * 60 = 21600 raw bytes of each frame out of the
    // failure message.
    EXPECT_TRUE(ours == reference) << "drawn differently: " << text;
  }
}

}  // namespace
}  // namespace captions_test
}  // namespace zem
