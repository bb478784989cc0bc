/*
 * Brands a clip by running ffmpeg up to three times: once to read the clip's duration and sound,
 * once to test the logo if there is one, and once for the edit itself. The text report of the
 * first run is parsed here, and its results decide the music choice and the times in the filter
 * graph. The edit writes to a hidden temporary name in the work folder, which is renamed to the
 * final name only after ffmpeg succeeds, so a failed edit leaves an earlier result in place.
 */
#include "media/rudo_brand_edit.hpp"
#include "media/media_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "media/creator_ffmpeg.hpp"
#include "media/creator_ffmpeg_captions.hpp"
#include "media/rudo_brand_edit_args.hpp"
#include "media/rudo_publish.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"

namespace zem::media {

namespace fs = std::filesystem;

namespace {

// Bounds the probe and the logo check separately; the edit has its own limit from BrandEditRun.
constexpr std::chrono::seconds kProbeLimit{60};
// Used both for the tail asked of the edit run and for the lines quoted in its error, so the two
// stay in step.
constexpr std::size_t kReportLines = 7;



// Tests that the path is absolute, has no NUL and can be found by stat. The file is not opened, so
// its contents and permissions first matter when ffmpeg reads it.
bool readable_local_file(const std::string& path) {
  struct stat st;
  return is_local_absolute(path) && ::stat(path.c_str(), &st) == 0;
}

// The whole trimmed piece has to be a number: "30.50" reads as 30.5, while "30x", "N/A" and an
// empty piece give nothing.
std::optional<double> read_decimal(std::string_view piece) {
  piece = trim_unicode(piece);
  double v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return std::nullopt;
  return v;
}

// A name in the work folder that no other edit uses, ending in ".mp4" so
// ffmpeg picks the same container as for the final name.
fs::path temporary_output(const fs::path& dir, const std::string& final_name) {
  // The process id separates running programs and the atomic counter separates edits on different
  // threads of one program. In process 4121 the first edit of "reel-branded.mp4" gets
  // ".4121-1.reel-branded.mp4".
  static std::atomic<std::uint64_t> serial{0};
  return dir / fmt::format(".{}-{}.{}", ::getpid(), ++serial, final_name);
}

}  // namespace

// Takes the text between "Duration:" and the first comma and splits it at the colons. "Duration:
// 00:01:30.50, start: 0.0" gives 0, 1 and 30.5, so 0 * 3600 + 1 * 60 + 30.5 = 90.5.
double probed_duration(std::string_view report) {
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    std::string_view line = trim_unicode(report.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("Duration:")) continue;
    std::string_view rest = trim_unicode(line.substr(9));
    rest = trim_unicode(rest.substr(0, rest.find(',')));
    std::vector<double> parts;
    std::size_t from = 0;
    for (;;) {
      std::size_t colon = rest.find(':', from);
      if (auto v = read_decimal(rest.substr(from, colon == std::string_view::npos ? colon : colon - from)))
        parts.push_back(*v);
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    // Pieces that do not read were skipped above, so "N/A" arrives here with no parts and gives 0.
    // The first Duration line decides; later ones are not tried.
    if (parts.size() != 3) return 0;
    double seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    // from_chars also accepts "inf" and "nan", which must not reach the times computed from the
    // duration.
    return std::isfinite(seconds) ? seconds : 0;
  }
  return 0;
}

// Both words must be on the same line, so a mention of audio elsewhere in the report does not
// count.
bool probed_audio(std::string_view report) {
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    std::string_view line = report.substr(start, end - start);
    if (line.find("Stream #") != std::string_view::npos && line.find("Audio:") != std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

// "replace" and "always" use the music whatever the clip holds, "never" drops it, and any other
// mode, like the default "silent", adds it only to a clip without sound. A blank or missing music
// file means no music rather than an error, unlike a missing logo.
MusicChoice choose_music(const std::optional<std::string>& music_path, const std::optional<std::string>& mode_text,
                         bool clip_has_audio) {
  const std::string mode = to_lower_ascii(mode_text.value_or("silent"));
  std::optional<std::string> candidate;
  if (music_path && !blank(*music_path) && readable_local_file(*music_path)) candidate = *music_path;
  MusicChoice choice;
  if (candidate) {
    if (mode == "replace" || mode == "always") choice.music = candidate;
    else if (mode != "never" && !clip_has_audio) choice.music = candidate;
  }
  // The clip loses its sound only if music really takes its place: "replace" with a missing music
  // file keeps the clip's own audio.
  choice.keep_clip_audio = clip_has_audio && !(mode == "replace" && choice.music);
  return choice;
}

std::string branded_file_name(std::string_view input_path) {
  const fs::path name = fs::path(std::string(input_path)).filename();
  std::string stem = name.empty() ? std::string() : name.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "clip";
  return safe_file_stem(stem) + "-branded.mp4";
}

// With ten lines and a count of 7 it starts at index 3; a shorter report is returned whole.
std::string last_report_lines(const std::vector<std::string>& tail, std::size_t count) {
  const std::size_t from = tail.size() > count ? tail.size() - count : 0;
  std::string out;
  for (std::size_t i = from; i < tail.size(); ++i) {
    if (i > from) out.push_back('\n');
    out += tail[i];
  }
  return out;
}

// Only absent values are filled in here. Values out of range pass through and are corrected by
// plan_brand_edit, whose fallbacks for volume, size, opacity and end card repeat these numbers.
BrandEditContext brand_edit_context(const BrandEditRequest& req, double duration, const MusicChoice& music,
                                    const std::optional<std::string>& logo, const std::optional<std::string>& font,
                                    const std::string& output) {
  BrandEditContext ctx;
  ctx.input_path = req.input_path;
  ctx.output_path = output;
  ctx.watermark = req.watermark.value_or("");
  ctx.title = req.title.value_or("");
  ctx.end_text = req.end_text.value_or("");
  ctx.logo_position = req.logo_position.value_or("top-right");
  ctx.contact_lines = req.contact_lines.value_or(std::vector<std::string>{});
  ctx.style = req.style.value_or("");
  ctx.transition = req.transition.value_or("smooth");
  ctx.music_path = music.music;
  ctx.font_path = font;
  ctx.logo_path = logo;
  ctx.accent_color = req.accent_color;
  ctx.duration = duration;
  ctx.music_volume = req.music_volume.value_or(0.25);
  ctx.logo_size_percent = req.logo_size_percent.value_or(18);
  ctx.logo_opacity = req.logo_opacity.value_or(0.9);
  ctx.end_card_seconds = req.end_card_seconds.value_or(3.5);
  ctx.keep_clip_audio = music.keep_clip_audio;
  return ctx;
}

Result<Json> brand_edit_clip(const BrandEditRequest& req, const BrandEditRun& run) {
  auto ffmpeg = toolenv::find_executable("ffmpeg");
  if (!ffmpeg) return fail(kNoFfmpeg);
  // Only a local file given by its absolute path: ffmpeg opens nothing else.
  if (!readable_local_file(req.input_path)) return fail("The downloaded clip is missing: {}", req.input_path);

  // ffmpeg gets an input but no output, so it prints its report and exits with an error. That is
  // why the exit status is not checked below, only the start, the time limit and the parsed
  // report.
  SpawnOptions probe = toolenv::build_tool_command(*ffmpeg);
  probe.argv.push_back("-hide_banner");
  append_file_input(probe.argv, req.input_path);
  probe.stdout_mode = OutputMode::kNull;
  auto probed = run_captured(probe, kProbeLimit, 1u << 20);
  if (!probed) return fail("Could not start ffmpeg: {}", probed.message());
  if (probed->timed_out) return fail("ffmpeg did not read this video within {} seconds.", kProbeLimit.count());
  const std::string report = utf8_lossy(probed->err);
  const double duration = probed_duration(report);
  if (!(duration > 0))
    return fail("ffmpeg could not read this video (no duration found). Is the Drive file a real video?");
  const bool had_audio = probed_audio(report);

  const MusicChoice music = choose_music(req.music_path, req.music_mode, had_audio);
  const std::string name = branded_file_name(req.input_path);

  std::optional<std::string> logo;
  if (req.logo_path && !blank(*req.logo_path)) {
    if (!readable_local_file(*req.logo_path)) return fail("The logo file is missing: {}", *req.logo_path);
    // The edit loops the logo: a file ffmpeg cannot decode would have it
    // retry forever instead of failing, so the logo is read once first.
    SpawnOptions check = toolenv::build_tool_command(*ffmpeg);
    // Decodes a single frame and throws it away, so the exit status alone tells whether the logo
    // can be read.
    check.argv.insert(check.argv.end(), {"-hide_banner", "-loglevel", "error"});
    append_still_image_input(check.argv, *req.logo_path);
    check.argv.insert(check.argv.end(), {"-frames:v", "1", "-f", "null", "-"});
    check.stdout_mode = OutputMode::kNull;
    check.stderr_mode = OutputMode::kNull;
    auto read = run_captured(check, kProbeLimit, 1u << 16);
    if (!read) return fail("Could not start ffmpeg: {}", read.message());
    if (read->timed_out || !read->status.success())
      return fail("The logo file is not a picture ffmpeg can read: {}", *req.logo_path);
    logo = *req.logo_path;
  }

  const fs::path dir = ZEM_TRY(publish_work_dir(run.folders));
  const fs::path output = dir / name;
  // lstat does not follow links, so a symbolic link under the final name is refused just like a
  // folder. A missing file or an ordinary earlier result is accepted, and the rename replaces the
  // latter.
  struct stat st;
  if (::lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return fail("Could not write the branded clip: {} is not a regular file", output.string());
  // Lies in the same folder as the final name, so the rename stays within one directory and swaps
  // the file in one step.
  const fs::path partial = temporary_output(dir, name);

  const BrandEditContext ctx = brand_edit_context(req, duration, music, logo, pick_caption_font(run.fonts), partial.string());
  auto edited = run_ffmpeg_with_tail(*ffmpeg, build_brand_edit_args(ctx), run.limit, kReportLines);
  if (!edited) return fail("Could not start ffmpeg: {}", edited.message());
  // ffmpeg may have left a partly written file, which is removed on both kinds of failure before
  // the error is built.
  if (edited->timed_out || !edited->status.success()) {
    ::unlink(partial.c_str());
    if (edited->timed_out)
      return fail("ffmpeg did not finish the clip within {} seconds and was stopped.",
                  std::chrono::duration_cast<std::chrono::seconds>(run.limit).count());
    return fail("ffmpeg could not edit the clip:\n{}", last_report_lines(edited->tail, kReportLines));
  }
  if (::rename(partial.c_str(), output.c_str()) != 0) {
    // The error text is taken before unlink, which could overwrite errno.
    std::string why = last_os_error_text();
    ::unlink(partial.c_str());
    return fail("Could not write the branded clip: {}", why);
  }

  Json out = Json::object();
  out["outputPath"] = output.string();
  out["durationSeconds"] = duration;
  // Describes the source clip, not the result, which may have lost that sound to the music.
  // Likewise brandedText says that a font was found, even if the request held no text to draw.
  out["hadAudio"] = had_audio;
  out["musicAdded"] = music.music.has_value();
  out["brandedText"] = ctx.font_path.has_value();
  out["logoAdded"] = logo.has_value();
  return out;
}

}  // namespace zem::media
