// ffmpeg for the creator tools: finding it and checking that it is one, the
// render identifier, the runner that starts one sandboxed ffmpeg at a time
// with a 60-line error tail, cancelling a render and announcing its end.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"
#include "media/ffmpeg_state.hpp"

namespace zem::media {

inline constexpr std::size_t kFfmpegErrorTailLines = 60;
inline constexpr char kInvalidRenderId[] = "Invalid render identifier.";

// A 36-character UUID text: "-" at 8, 13, 18 and 23, hex digits elsewhere.
Status check_render_id(std::string_view call_id);

// The file name of a custom ffmpeg the user may pick: ffmpeg, ffmpeg.exe,
// or a versioned build ffmpeg-<version> (with or without .exe); ASCII case
// ignored.
bool is_accepted_ffmpeg_name(std::string_view file_name);

// A custom path (trimmed; blank means none) must be an absolute path to a
// regular file with an accepted name; without one the locator is asked.
// nullopt: no ffmpeg was found.
Result<std::optional<std::string>> resolve_ffmpeg_path(const std::optional<std::string>& custom_path);

// `creator_ffmpeg_detect`: {installed, path, version}.
Result<Json> detect_ffmpeg(const std::optional<std::string>& custom_path);

// Numbers in ffmpeg arguments: the shortest text that reads back as the
// same double, never with an exponent or a trailing ".0", whatever the
// process locale ("5", "2.5", "0.35").
std::string ffmpeg_number(double value);

// Inputs and outputs are named as local files only ("file:" + path), so a
// path such as "http://..." or "concat:..." cannot make ffmpeg open
// anything else. Each input also carries the protocol whitelist.
std::string ffmpeg_file_url(const std::string& path);
void append_file_input(std::vector<std::string>& args, const std::string& path);

// A still image as an input: a "%" anywhere in its path (folder names
// included) would make the image reader take it as a numbered sequence and
// read other files, so such a path is read as itself.
void append_still_image_input(std::vector<std::string>& args, const std::string& path);

// Runs ffmpeg with `args` in the sandbox, registered under `call_id` in the
// state's table (a render marked cancelled is killed at once). Nothing on
// exit code 0; otherwise the last 60 lines of its standard error.
Status run_ffmpeg(const std::string& program, const std::vector<std::string>& args,
                  FfmpegState& state, const std::string& call_id);

// One ffmpeg run of an edit: its own process group, standard input from
// the null device, standard output discarded, the last `tail_lines` lines of
// standard error kept. A run still going after `limit` is killed as a group
// and comes back with `timed_out` set. Start failures are the OS error text.
struct FfmpegTailRun {
  ExitStatus status;
  bool timed_out = false;
  std::vector<std::string> tail;
};
Result<FfmpegTailRun> run_ffmpeg_with_tail(const std::string& program, const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit, std::size_t tail_lines);

// `creator_ffmpeg_cancel`: marks the render and kills its running ffmpeg.
Status cancel_render(FfmpegState& state, const std::string& call_id);

// "creator-ffmpeg-done" {callId, success, cancelled}.
void emit_ffmpeg_done(const ipc::AppHandle& app, const std::string& call_id, bool success,
                      bool cancelled);

}  // namespace zem::media
