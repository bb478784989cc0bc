/*
 * Turns a picture into a 1080-pixel-wide JPEG post with one ffmpeg run, optionally adding a
 * contact band, a watermark and a logo. edit_post_image checks the paths, picks the font and the
 * output name, and runs ffmpeg with the arguments from image_edit_args, whose filter graph comes
 * from image_edit_graph. ffmpeg writes to a temporary name beside the output, which is renamed
 * into place after success, so a failed edit leaves an earlier output as it was.
 */
#include "media/image_post.hpp"
#include "media/media_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "media/creator_ffmpeg.hpp"
#include "media/creator_ffmpeg_captions.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::media {

namespace fs = std::filesystem;

namespace {





// "#1a2b3c" becomes "0x1a2b3c". Anything but six hex digits, such as the short "#fff", gives the
// default colour, so no other text gets into the filter graph.
std::string accent_of(std::string_view raw) {
  std::string_view a = trim_unicode(raw);
  while (!a.empty() && a.front() == '#') a.remove_prefix(1);
  if (a.size() == 6 && std::all_of(a.begin(), a.end(), is_hex_digit)) return "0x" + std::string(a);
  return "0xF26B1D";
}

// An overlay position with a 48-pixel margin, where W and H are the picture's size and w and h the
// logo's. Unknown names mean top right.
std::string logo_corner(std::string_view position) {
  const std::string p = to_lower_ascii(trim_unicode(position));
  if (p == "top-left") return "48:48";
  if (p == "bottom-left") return "48:H-h-48";
  if (p == "bottom-right") return "W-w-48:H-h-48";
  return "W-w-48:48";
}

// A percentage of the 1080-pixel width, rounded down to an even number: 15 gives 162, while 7
// gives 75.6, then 75, then 74. NaN is handled first because clamp would pass it on and converting
// it to unsigned is undefined.
unsigned logo_width(double percent) {
  const double p = std::isnan(percent) ? 6.0 : std::clamp(percent, 6.0, 30.0);
  const auto w = std::max(2u, static_cast<unsigned>(p * 1080.0 / 100.0));
  return w & ~1u;
}

// NaN needs its own case, since clamp would return it unchanged.
double logo_opacity(double opacity) { return std::isnan(opacity) ? 0.1 : std::clamp(opacity, 0.1, 1.0); }

// The graph refers to [1:v] and the arguments add the second input under this same test; if the
// two differed, ffmpeg would miss an input.
bool has_logo(const ImageEditRequest& r) { return r.logo && !blank(*r.logo); }

bool ends_with_jpg(std::string_view path) {
  const std::string lower = to_lower_ascii(path);
  return lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

// A name beside the output that no other edit uses; ffmpeg writes there and
// the finished picture is renamed over the output.
fs::path temporary_output(const fs::path& output) {
  // The process id separates running programs and the atomic counter separates threads of this
  // one. Staying in the output's folder keeps the rename within one file system.
  static std::atomic<std::uint64_t> serial{0};
  return output.parent_path() / fmt::format(".zemra-post-{}-{}.jpg", ::getpid(), ++serial);
}

}  // namespace

// Heights for a width of 1080; an empty or unknown shape is treated as portrait, 1350.
int image_post_height(std::string_view shape) {
  const std::string s = to_lower_ascii(trim_unicode(shape));
  if (s == "square") return 1080;
  if (s == "landscape") return 566;
  return 1350;
}

// "/a/cat.png" gives "zemra_post_cat.jpg". A stem that is empty or not valid UTF-8 is replaced by
// "post".
std::string default_post_file_name(std::string_view input) {
  const fs::path name = fs::path(std::string(input)).filename();
  std::string stem = name.empty() ? std::string() : name.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "post";
  return "zemra_post_" + stem + ".jpg";
}

// Builds a chain of stages. The picture is first scaled to cover the frame and cropped, then the
// optional stages follow in a fixed order, with the logo on top.
std::string image_edit_graph(const ImageEditRequest& r, const std::optional<std::string>& font) {
  const int h = image_post_height(r.shape);
  // yuv444p before the boxes: ffmpeg 5.1's drawbox with replace=1 crashes
  // on pictures with an alpha channel (PNGs in rgba).
  std::string g = fmt::format(
      "[0:v]scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1},setsar=1,format=yuv444p[base]", 1080, h);
  // Names the output of the latest stage. A stage that is added reads this label and then sets its
  // own, so skipped stages leave no gap in the chain.
  std::string label = "base";
  std::vector<std::string> contacts;
  for (const auto& line : r.contact_lines)
    if (!blank(line)) contacts.emplace_back(trim_unicode(line));
  const std::string f = font ? escape_filter_path(*font) : std::string();

  // The band fills the lowest 118 pixels with a 4-pixel accent line on its top edge. In a square
  // post it starts at y=962 and the text at 1002. Without a font the band is left out too.
  if (!contacts.empty() && font) {
    std::string joined;
    for (const auto& c : contacts) joined += (joined.empty() ? "" : "   \u00b7   ") + c;
    g += fmt::format(
        ";[{}]drawbox=x=0:y={}:w={}:h={}:color=black@0.62:t=fill:replace=1,drawbox=x=0:y={}:w={}:h=4:color={}@1:"
        "t=fill:replace=1",
        label, h - 118, 1080, 118, h - 118, 1080, accent_of(r.accent_color));
    g += fmt::format(",drawtext=fontfile='{}':text='{}':fontsize=40:fontcolor=white@0.95:x=(w-text_w)/2:y={}", f,
                     escape_filter_text(joined), h - 78);
    g += "[banded]";
    label = "banded";
  }
  // Sits 48 pixels above the bottom, or 166 when there is a band: its 118 plus the same 48. The
  // font test here matches the band's, so contacts imply a drawn band.
  if (!blank(r.watermark) && font) {
    g += fmt::format(
        ";[{}]drawtext=fontfile='{}':text='{}':fontsize=36:fontcolor=white@0.78:shadowcolor=black@0.6:shadowx=2:"
        "shadowy=2:x={}:y=h-th-{}[marked]",
        label, f, escape_filter_text(trim_unicode(r.watermark)), 48, contacts.empty() ? 48 : 166);
    label = "marked";
  }
  // The logo is converted to rgba first, because its opacity is applied by scaling the alpha
  // channel. A height of -1 keeps its proportions.
  if (has_logo(r)) {
    g += fmt::format(";[1:v]format=rgba,scale={}:-1,colorchannelmixer=aa={:.2f}[logo];[{}][logo]overlay={}:format=auto[out]",
                     logo_width(r.logo_size_percent), logo_opacity(r.logo_opacity), label, logo_corner(r.logo_position));
  } else {
    // Passes the picture through unchanged, just to give it the "[out]" label that -map expects.
    g += fmt::format(";[{}]null[out]", label);
  }
  return g;
}

std::vector<std::string> image_edit_args(const ImageEditRequest& r, const std::optional<std::string>& font,
                                         const std::string& output) {
  std::vector<std::string> a = {"-y", "-hide_banner"};
  // The picture must come first: the graph reads it as [0:v] and the logo as [1:v].
  append_still_image_input(a, r.input);
  if (has_logo(r)) append_still_image_input(a, *r.logo);
  // "-update 1": one picture under exactly this name, whatever "%" the
  // folder's name holds.
  a.insert(a.end(), {"-filter_complex", image_edit_graph(r, font), "-map", "[out]", "-frames:v", "1", "-q:v", "2",
                     "-update", "1", ffmpeg_file_url(output)});
  return a;
}

// Returns the path, size and shape of the finished picture. The checks come before ffmpeg is
// started, so a refused request writes no picture.
Result<Json> edit_post_image(const ImageEditRequest& r, const ImageEditRun& run) {
  struct stat st;
  if (!is_local_absolute(r.input) || ::stat(r.input.c_str(), &st) != 0)
    return fail("The downloaded image is missing: {}", r.input);
  auto ffmpeg = toolenv::find_executable("ffmpeg");
  if (!ffmpeg) return fail(kNoFfmpeg);
  const std::optional<std::string> font = r.font ? r.font : pick_caption_font(run.fonts);

  std::string output;
  if (!blank(r.output)) {
    output = r.output;
  } else {
    auto root = run.folders.ensure_temp_root();
    if (!root) return fail("Could not use the temporary folder: {}", root.message());
    output = (*root / default_post_file_name(r.input)).string();
  }
  if (!is_local_absolute(output) || !ends_with_jpg(output))
    return fail("The edited image must be saved as a .jpg file given by its absolute path: {}", output);
  // lstat looks at the entry itself, so a link is refused like a folder. A missing output is fine,
  // and a regular file will be replaced.
  if (::lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return fail("Could not write the edited image: {} is not a regular file", output);
  if (has_logo(r) && !is_local_absolute(*r.logo))
    return fail("Only local files given by their absolute path can be used: {}", *r.logo);
  if (font && !is_local_absolute(*font))
    return fail("Only local files given by their absolute path can be used: {}", *font);

  const fs::path partial = temporary_output(output);
  // A result without a value means ffmpeg could not be run; a timeout or a bad exit status comes
  // back inside the value and is handled next.
  auto ran = run_ffmpeg_with_tail(*ffmpeg, image_edit_args(r, font, partial.string()), run.limit, 1);
  if (!ran) return fail("Could not run ffmpeg: {}", ran.message());
  if (ran->timed_out || !ran->status.success()) {
    ::unlink(partial.c_str());
    if (ran->timed_out)
      return fail("ffmpeg did not finish the image within {} seconds and was stopped.",
                  std::chrono::duration_cast<std::chrono::seconds>(run.limit).count());
    return fail("ffmpeg could not edit the image: {}", ran->tail.empty() ? std::string("no detail") : ran->tail.back());
  }
  // The rename swaps the picture in as one step, so a reader sees the old file or the complete new
  // one.
  if (::rename(partial.c_str(), output.c_str()) != 0) {
    // Read before unlink, which could change errno.
    std::string why = last_os_error_text();
    ::unlink(partial.c_str());
    return fail("Could not write the edited image: {}", why);
  }
  Json out = Json::object();
  out["imagePath"] = output;
  out["width"] = 1080;
  out["height"] = image_post_height(r.shape);
  // A blank shape is reported as "portrait", in line with the height it was given.
  const std::string_view shape = trim_unicode(r.shape);
  out["shape"] = shape.empty() ? std::string("portrait") : std::string(shape);
  return out;
}

}  // namespace zem::media
