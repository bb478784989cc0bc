/*
 * Finds an ffmpeg executable and checks it, prepares arguments for it, and runs it as a child
 * process whose standard error is kept as a bounded tail of lines. Both runners read that pipe to
 * its end before asking for the exit status, so a talkative child cannot block on a full pipe.
 * run_ffmpeg and cancel_render meet in the shared FfmpegState: one registers the child under the
 * call id, the other marks the id and cancels the entry. run_ffmpeg_with_tail uses no call id and
 * is bounded by a time limit instead.
 */
#include "media/creator_ffmpeg.hpp"
#include "media/media_checks.hpp"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <thread>

#include "core/child_process.hpp"
#include "core/line_reader.hpp"
#include "core/output_collector.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"

namespace zem::media {

namespace {

constexpr char kBadCustomPath[] = "Choose an existing absolute path to the FFmpeg executable.";


// stat follows links, so a link to a regular file passes; a path that cannot be examined counts as
// no file.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Status check_render_id(std::string_view id) {
  if (id.size() != 36) return fail(kInvalidRenderId);
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? id[i] != '-' : !is_hex_digit(id[i])) return fail(kInvalidRenderId);
  }
  return {};
}

bool is_accepted_ffmpeg_name(std::string_view file_name) {
  std::string name = to_lower_ascii(file_name);
  if (name == "ffmpeg" || name == "ffmpeg.exe") return true;
  // The prefix alone is 7 characters, so "ffmpeg-" is refused and "ffmpeg-7" passes.
  return name.size() > 7 && name.starts_with("ffmpeg-");
}

Result<std::optional<std::string>> resolve_ffmpeg_path(const std::optional<std::string>& custom_path) {
  std::string custom = custom_path ? std::string(trim_unicode(*custom_path)) : std::string();
  if (custom.empty()) return toolenv::find_executable("ffmpeg");
  std::filesystem::path p(custom);
  if (!p.is_absolute() || !is_regular_file(custom) || !is_accepted_ffmpeg_name(p.filename().string()))
    return fail(kBadCustomPath);
  return std::optional<std::string>(custom);
}

Result<Json> detect_ffmpeg(const std::optional<std::string>& custom_path) {
  auto path = ZEM_TRY(resolve_ffmpeg_path(custom_path));
  Json out = Json::object();
  // Finding no ffmpeg is a normal answer with empty strings; a refused custom path has already
  // returned as an error above.
  if (!path) {
    out["installed"] = false;
    out["path"] = "";
    out["version"] = "";
    return out;
  }
  std::string version = toolenv::probe_tool_version(*path);
  // Without a line break, find gives npos and substr keeps the whole text. Only this copy is
  // lower-cased; the reported version stays as printed.
  std::string first = to_lower_ascii(version.substr(0, version.find('\n')));
  if (first.size() < 14 || !first.starts_with("ffmpeg version"))
    return fail("The selected executable did not report a valid FFmpeg version.");
  out["installed"] = true;
  out["path"] = *path;
  out["version"] = version;
  return out;
}

std::string ffmpeg_number(double value) {
  // Fixed notation can be long: the largest double has 309 digits and the smallest needs over 320
  // characters, so 400 holds any finite value.
  char buf[400];
  // Fixed notation with no precision asked is the shortest round-trip text.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  std::string text(buf, end);
  if (text == "-0") text = "0";
  return text;
}

std::string ffmpeg_file_url(const std::string& path) { return "file:" + path; }

void append_file_input(std::vector<std::string>& args, const std::string& path) {
  // ffmpeg applies options to the input that follows them, so the whitelist has to stand before
  // each -i.
  args.insert(args.end(), {"-protocol_whitelist", "file", "-i", ffmpeg_file_url(path)});
}

void append_still_image_input(std::vector<std::string>& args, const std::string& path) {
  if (path.find('%') != std::string::npos)
    args.insert(args.end(), {"-f", "image2", "-pattern_type", "none"});
  append_file_input(args, path);
}

Status run_ffmpeg(const std::string& program, const std::vector<std::string>& args,
                  FfmpegState& state, const std::string& call_id) {
  SpawnOptions options = toolenv::build_tool_command(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdout_mode = OutputMode::kNull;
  options.stderr_mode = OutputMode::kPipe;
  options.sandbox = SandboxLimits{};

  // Registered before the spawn, so a cancel that arrives while the child is starting already
  // finds the id.
  RunSlot slot(state.renders, call_id);
  SpawnFailure why;
  auto spawned = ChildProcess::spawn(options, &why);
  if (!spawned) return why.describe("ffmpeg");
  std::shared_ptr<ChildProcess> child = std::move(*spawned);
  // A cancel that came while the child started has killed it already.
  slot.attach(child);
  // A cancel from before the slot existed had nothing to stop and left only its mark, so the mark
  // is checked once the child is attached.
  if (state.is_marked(call_id)) child->kill_tree();

  // Progress redraws one line with "\r"; each redraw counts as a line.
  LineTail tail(kFfmpegErrorTailLines);
  UniqueFd err = child->take_stderr();
  LineReaderOptions reader;
  reader.max_line_bytes = 4096;
  (void)read_lines(err.get(), [&](std::string_view line, bool) { tail.push(line); }, reader);
  err.reset();
  ExitStatus status = child->wait();
  slot.release();
  // The main process has ended by now; this stops anything it started that is still running.
  child->kill_tree();
  if (status.success()) return {};
  // A cancelled run also comes back as an error, so a caller must consult the state to tell it
  // from a failed one.
  return Error(tail.joined("\n"));
}

Result<FfmpegTailRun> run_ffmpeg_with_tail(const std::string& program, const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit, std::size_t tail_lines) {
  SpawnOptions options = toolenv::build_tool_command(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdout_mode = OutputMode::kNull;
  options.stderr_mode = OutputMode::kPipe;
  options.sandbox = SandboxLimits{};
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return Error(spawned.message());
  std::shared_ptr<ChildProcess> child = std::move(*spawned);

  FfmpegTailRun run;
  // Written by the watcher thread and read by this one, hence atomic.
  std::atomic<bool> timed_out{false};
  // The limit is kept beside the reader: killing the group closes the pipe,
  // which ends the read below.
  std::thread watcher([&] {
    if (!child->wait_for(limit)) {
      timed_out = true;
      child->kill_tree();
    }
  });
  LineTail tail(tail_lines);
  UniqueFd err = child->take_stderr();
  LineReaderOptions reader;
  reader.max_line_bytes = 4096;
  (void)read_lines(err.get(), [&](std::string_view line, bool) { tail.push(line); }, reader);
  err.reset();
  run.status = child->wait();
  // The watcher uses this function's locals by reference, so it must end before they do. Joining
  // also settles timed_out before it is copied.
  watcher.join();
  child->kill_tree();
  run.timed_out = timed_out;
  run.tail = tail.lines();
  // A non-zero exit is still a result here: the caller has to look at status and timed_out.
  return run;
}

Status cancel_render(FfmpegState& state, const std::string& call_id) {
  ZEM_CHECK(check_render_id(call_id));
  // Marked first, then cancelled: if no child is attached yet, run_ffmpeg sees the mark right
  // after attaching it.
  state.mark_cancelled(call_id);
  state.renders.cancel(call_id);
  return {};
}

void emit_ffmpeg_done(const ipc::AppHandle& app, const std::string& call_id, bool success,
                      bool cancelled) {
  Json payload = Json::object();
  payload["callId"] = call_id;
  payload["success"] = success;
  payload["cancelled"] = cancelled;
  app.emit("creator-ffmpeg-done", payload);
}

}  // namespace zem::media
