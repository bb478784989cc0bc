/*
 * Cuts one clip out of a local video with ffmpeg, cropped to a chosen shape, and reads a video's
 * length and size with ffprobe. A cut checks the request, picks a free file name, runs ffmpeg and
 * then probes its own result, so the figures it returns are measured rather than copied from the
 * request. The cancel mark in the shared state is looked at before the run and again right after
 * it, and a cancelled or failed cut removes its output file.
 */
#include "media/creator_clip_slice.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <system_error>

#include "core/child_process.hpp"
#include "core/sys_error.hpp"
#include "media/creator_ffmpeg.hpp"
#include "media/media_checks.hpp"
#include "media/rudo_publish.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"

namespace zem::media {

namespace fs = std::filesystem;

namespace {

struct Shape {
  std::string_view id;
  int w, h;
};
constexpr Shape kShapes[] = {{"9:16", 9, 16}, {"1:1", 1, 1}, {"4:5", 4, 5}, {"16:9", 16, 9}};

const Shape* find_shape(std::string_view id) {
  for (const auto& s : kShapes)
    if (s.id == id) return &s;
  return nullptr;
}

// Uses lstat, so a link whose target is gone still counts as a taken name.
bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// ffprobe's JSON gives the duration as a string, hence both forms. The whole text must be a
// number: "12.5s" stops after 4 of 5 characters and gives -1. That value stands for every failure
// and is caught by the caller's test for a positive duration.
double number_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      std::size_t used = 0;
      const std::string text = v.get<std::string>();
      double d = std::stod(text, &used);
      return used == text.size() && std::isfinite(d) ? d : -1;
    } catch (...) {
      return -1;
    }
  }
  return -1;
}

}  // namespace

Status check_picked_video(const std::string& path) {
  struct stat st;
  if (!is_local_absolute(path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("There is no video at {}", path);
  return {};
}

Result<Json> probe_clip(const std::string& input_path, std::chrono::milliseconds limit) {
  ZEM_CHECK(check_picked_video(input_path));
  auto ffprobe = toolenv::find_executable("ffprobe");
  if (!ffprobe) return fail(kNoFfprobe);
  SpawnOptions options = toolenv::build_tool_command(*ffprobe);
  // The whitelist lets ffprobe open local files only, so a playlist posing as a video cannot send
  // it to the network.
  options.argv.insert(options.argv.end(), {"-v", "error", "-protocol_whitelist", "file", "-show_entries",
                                           "stream=codec_type,width,height:format=duration", "-of", "json",
                                           ffmpeg_file_url(input_path)});
  options.sandbox = SandboxLimits{};
  SpawnFailure why;
  auto run = run_captured(std::move(options), limit, 1u << 20, &why);
  if (!run) return why.describe("ffprobe");
  if (run->timed_out)
    return fail("ffprobe did not read the video within {} seconds.",
                std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  // Parsing is told not to throw; broken output comes back as a discarded value and is refused
  // below along with a failed exit.
  auto parsed = Json::parse(run->out, nullptr, false);
  if (!run->status.success() || parsed.is_discarded() || !parsed.is_object())
    return fail("This file is not a video ffprobe can read: {}", input_path);
  Json out = Json::object();
  double duration = -1;
  if (parsed.contains("format") && parsed["format"].is_object() && parsed["format"].contains("duration"))
    duration = number_of(parsed["format"]["duration"]);
  int width = 0, height = 0;
  bool audio = false;
  if (parsed.contains("streams") && parsed["streams"].is_array()) {
    for (const auto& s : parsed["streams"]) {
      if (!s.is_object()) continue;
      const std::string type = s.value("codec_type", "");
      // The first video stream with a nonzero integer width sets the size, and later ones, such as
      // cover art, do not replace it. A missing height stays 0 and is refused below.
      if (type == "video" && width == 0 && s.contains("width") && s["width"].is_number_integer()) {
        width = s["width"].get<int>();
        height = s.contains("height") && s["height"].is_number_integer() ? s["height"].get<int>() : 0;
      }
      if (type == "audio") audio = true;
    }
  }
  if (width <= 0 || height <= 0) return fail("This file has no picture to cut: {}", input_path);
  if (duration <= 0) return fail("ffprobe could not tell how long this video is: {}", input_path);
  out["durationSeconds"] = duration;
  out["width"] = width;
  out["height"] = height;
  out["hasAudio"] = audio;
  return out;
}

std::string clip_crop_filter(std::string_view aspect_ratio) {
  const Shape* s = find_shape(aspect_ratio);
  if (!s) return "";
  const std::string w = std::to_string(s->w), h = std::to_string(s->h);
  // Takes the largest area of the wanted shape and rounds both sides down to even numbers, which
  // yuv420p needs. For 1920x1080 and "9:16" the width is min(1920, 607.5), halved, truncated to
  // 303 and doubled to 606, while the height stays 1080. The quotes keep the commas inside min
  // from ending the filter.
  return "crop=w='trunc(min(iw,ih*" + w + "/" + h + ")/2)*2':h='trunc(min(ih,iw*" + h + "/" + w + ")/2)*2'";
}

std::vector<std::string> clip_slice_args(const ClipSliceRequest& r, const std::string& output_path) {
  // Placed before the input, -ss seeks in the source instead of decoding and discarding everything
  // up to the start. With -n ffmpeg refuses to overwrite an existing file.
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-n",
                                   "-ss", ffmpeg_number(r.start_sec)};
  append_file_input(args, r.input_path);
  // The "?" makes the audio stream optional, so a silent video is cut too rather than refused.
  args.insert(args.end(), {"-t", ffmpeg_number(r.duration_sec), "-map", "0:v:0", "-map", "0:a:0?", "-vf",
                           clip_crop_filter(r.aspect_ratio), "-c:v", "libx264", "-preset", "fast", "-crf", "20",
                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                           ffmpeg_file_url(output_path)});
  return args;
}

fs::path clip_output_path(const Folders& folders, const std::string& input_path, double start_sec,
                          std::string_view aspect_ratio) {
  const fs::path dir = folders.videos / "Zemora" / "clips";
  std::string shape(aspect_ratio);
  for (char& c : shape)
    if (c == ':') c = 'x';
  // Only whole seconds go into the name, so starts at 12.2 and 12.7 both give "12s"; the numbered
  // names below, from "-2" on, keep such clips apart.
  const auto whole = static_cast<long long>(std::floor(start_sec));
  const std::string base = safe_file_stem(fs::path(input_path).stem().string()) + "-" + std::to_string(whole) +
                           "s-" + safe_file_stem(shape);
  fs::path candidate = dir / (base + ".mp4");
  for (int n = 2; exists_no_follow(candidate); ++n) candidate = dir / (base + "-" + std::to_string(n) + ".mp4");
  return candidate;
}

Result<Json> slice_clip(const Folders& folders, FfmpegState& state, const ClipSliceRequest& r,
                        std::chrono::milliseconds probe_limit) {
  ZEM_CHECK(check_render_id(r.call_id));
  ZEM_CHECK(check_picked_video(r.input_path));
  if (!find_shape(r.aspect_ratio)) return fail(kUnknownClipShape);
  // The finite test is needed beside the range test, because every comparison with NaN is false
  // and NaN would slip through.
  if (!std::isfinite(r.start_sec) || r.start_sec < 0) return fail(kBadClipStart);
  if (!std::isfinite(r.duration_sec) || r.duration_sec <= 0 || r.duration_sec > kMaxClipSeconds)
    return fail(kBadClipLength);
  auto ffmpeg = toolenv::find_executable("ffmpeg");
  if (!ffmpeg) return fail(kNoFfmpeg);

  // Prepared as the cancelled answer, which both cancel exits return unchanged; only a finished
  // clip overwrites these fields.
  Json out = Json::object();
  out["success"] = false;
  out["cancelled"] = true;
  out["outputPath"] = nullptr;
  // A cancel that came before the cut started.
  if (state.take_cancel_mark(r.call_id)) return out;

  const fs::path dir = folders.videos / "Zemora" / "clips";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Could not create the clips folder {}: {}", dir.string(), os_error_text(ec.value()));
  const fs::path target = clip_output_path(folders, r.input_path, r.start_sec, r.aspect_ratio);

  Status ran = run_ffmpeg(*ffmpeg, clip_slice_args(r, target.string()), state, r.call_id);
  // Looked at before ffmpeg's own status, so a run that was stopped on request is reported as
  // cancelled and not as a failure.
  if (state.take_cancel_mark(r.call_id)) {
    ::unlink(target.c_str());
    return out;
  }
  if (!ran.ok()) {
    ::unlink(target.c_str());
    return ran.message().empty() ? fail("ffmpeg could not cut the clip.")
                                 : fail("ffmpeg could not cut the clip: {}", ran.message());
  }
  // ffmpeg can end successfully without writing a single frame when the start lies past the end,
  // so the result itself is probed before it is called a clip.
  auto made = probe_clip(target.string(), probe_limit);
  if (!made) {
    ::unlink(target.c_str());
    return fail("The clip came out empty: its start lies at or past the end of the video.");
  }
  out["success"] = true;
  out["cancelled"] = false;
  out["outputPath"] = target.string();
  out["durationSeconds"] = (*made)["durationSeconds"];
  out["width"] = (*made)["width"];
  out["height"] = (*made)["height"];
  return out;
}

}  // namespace zem::media
