/*
 * Grabs one still frame of a clip through ffmpeg and tidies the private folder such files pass
 * through. The grab and the cleanup both ask for the work folder anew, so neither relies on a path
 * remembered from earlier. A grab lets a child process write one file there, reads it into memory,
 * deletes it and answers with JSON. The cleanup checks caller-given paths by component, then
 * deletes relative to an open descriptor of the folder.
 */
#include "media/rudo_publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/child_process.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "media/creator_ffmpeg.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"

namespace zem::media {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxStemChars = 60;
// Shared by two outcomes: ffmpeg failed or left no file, and the file it left is empty.
constexpr char kNoFrame[] = "ffmpeg could not read a frame from that clip.";

Result<std::string> read_whole_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return Error(last_os_error_text());
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt the read before any data arrives; that is no failure, so read
      // again.
      if (errno == EINTR) continue;
      return Error(last_os_error_text());
    }
    // Zero bytes means end of file. An empty file therefore gives an empty string, not an error,
    // and the caller has to test for it.
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

// Unique per grab, so a grab never reports a frame an earlier one left.
fs::path next_frame_file(const fs::path& dir) {
  // Atomic, so concurrent grabs in one process get different numbers; the process id separates
  // processes sharing the folder. The first grab of process 4321 writes frame-4321-1.jpg.
  static std::atomic<std::uint64_t> serial{0};
  return dir / fmt::format("frame-{}-{}.jpg", ::getpid(), ++serial);
}

}  // namespace

Result<fs::path> publish_work_dir(const Folders& folders) {
  auto root = folders.ensure_temp_root();
  if (!root) return fail("Could not create the publish work folder: {}", root.message());
  auto dir = ensure_private_run_folder(*root, "zem-flow-publish");
  if (!dir) return fail("Could not create the publish work folder: {}", dir.message());
  // A folder left by an older build may be wider than 0700; narrow it.
  struct stat st;
  if (::lstat(dir->c_str(), &st) != 0) return fail("Could not create the publish work folder: {}", last_os_error_text());
  // The mask picks the group and other bits: 0755 leaves 055 and is narrowed, 0700 leaves 0 and
  // skips the chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(dir->c_str(), 0700) != 0)
    return fail("Could not create the publish work folder: {}", last_os_error_text());
  return *dir;
}

namespace {

// The components of `path` below `dir`, when `path` lies inside it and none
// of them is empty, "." or "..".
std::optional<std::vector<std::string>> inner_components(const fs::path& dir, const fs::path& path) {
  // Compares whole components, not text: for the folder /t/pub, /t/pub2/a is refused, while
  // /t/pub/a/b.jpg yields "a" and "b.jpg".
  auto d = dir.begin();
  auto p = path.begin();
  for (; d != dir.end(); ++d, ++p)
    if (p == path.end() || *p != *d) return std::nullopt;
  std::vector<std::string> rest;
  for (; p != path.end(); ++p) {
    const std::string part = p->string();
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    rest.push_back(part);
  }
  // Nothing left means the path names the work folder itself.
  if (rest.empty()) return std::nullopt;
  return rest;
}

// Removes `rest` below the open folder `dir_fd` when every folder on the
// way is a real folder (never a link) and the last entry a regular file.
bool remove_regular_file(int dir_fd, const std::vector<std::string>& rest) {
  // Owns the innermost folder opened so far; `dir_fd` stays the caller's to close.
  UniqueFd held;
  int at = dir_fd;
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    // Each folder is opened relative to the one before, so what was checked is also what the next
    // step uses, even if a path is renamed meanwhile.
    UniqueFd next(::openat(at, rest[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return false;
    held = std::move(next);
    at = held.get();
  }
  struct stat st;
  // Without following links, a link reports its own type and so fails the regular-file test.
  if (::fstatat(at, rest.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlinkat(at, rest.back().c_str(), 0) == 0;
}

}  // namespace

Result<std::uint32_t> cleanup_publish_files(const std::vector<std::string>& paths, const Folders& folders) {
  const fs::path dir = ZEM_TRY(publish_work_dir(folders));
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd) return fail("Could not create the publish work folder: {}", last_os_error_text());
  std::uint32_t removed = 0;
  for (const auto& text : paths) {
    // c_str() ends at the first NUL, so the system calls would see a shorter name than the one
    // checked.
    if (text.find('\0') != std::string::npos) continue;
    auto rest = inner_components(dir, fs::path(text));
    // A path that is refused or cannot be deleted is skipped without ending the run. A path listed
    // twice counts once, since the file is gone the second time.
    if (rest && remove_regular_file(dir_fd.get(), *rest) && removed < UINT32_MAX) ++removed;
  }
  return removed;
}

std::string safe_file_stem(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  std::string stem;
  std::size_t chars = 0;
  // `i` steps by bytes and `chars` by characters, so a multi-byte character becomes a single
  // underscore: "Été 1" gives "_t__1". Each character adds one byte, which also caps the stem at
  // 60 bytes.
  for (std::size_t i = 0; i < text.size() && chars < kMaxStemChars; ++chars) {
    const char c = text[i];
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    stem.push_back(keep ? c : '_');
    i += utf8_sequence_length(static_cast<unsigned char>(c));
  }
  // Also true for an empty stem, so empty input gives "clip" as well.
  if (stem.find_first_not_of('_') == std::string::npos) return "clip";
  return stem;
}

std::string seek_position_text(std::uint64_t at_ms) {
  // Integer arithmetic keeps the milliseconds exact, and the padding matters: 61005 gives
  // "61.005", not "61.5".
  return fmt::format("{}.{:03}", at_ms / 1000, at_ms % 1000);
}

Result<Json> grab_video_frame(const std::string& video_path, std::optional<std::uint64_t> at_ms,
                              std::chrono::milliseconds limit, const Folders& folders) {
  auto ffmpeg = toolenv::find_executable("ffmpeg");
  if (!ffmpeg) return fail("ffmpeg is not installed. Install it (sudo apt install ffmpeg) and restart Zemora.");
  struct stat st;
  // Only a local file given by its absolute path: ffmpeg opens nothing else.
  if (video_path.empty() || video_path.front() != '/' || video_path.find('\0') != std::string::npos ||
      ::stat(video_path.c_str(), &st) != 0)
    return fail("There is no clip at {}", video_path);
  const std::uint64_t position = at_ms.value_or(1500);
  const fs::path dir = ZEM_TRY(publish_work_dir(folders));
  const fs::path frame = next_frame_file(dir);
  ::unlink(frame.c_str());

  SpawnOptions options = toolenv::build_tool_command(*ffmpeg);
  // -ss stands before the input, so ffmpeg seeks in the file instead of decoding and dropping
  // everything up to that point.
  options.argv.insert(options.argv.end(), {"-hide_banner", "-loglevel", "error", "-y", "-ss",
                                           seek_position_text(position)});
  append_file_input(options.argv, video_path);
  // A height of -2 keeps the aspect ratio and makes the height even: a 1080x1920 clip becomes
  // 720x1280.
  options.argv.insert(options.argv.end(), {"-frames:v", "1", "-vf", "scale=720:-2", "-q:v", "4",
                                           ffmpeg_file_url(frame.string())});
  options.stdout_mode = OutputMode::kNull;
  options.stderr_mode = OutputMode::kNull;
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return fail("Could not run ffmpeg: {}", spawned.message());
  auto child = std::move(*spawned);
  auto status = child->wait_for(limit);
  // Runs after a normal exit too, so that no process ffmpeg started outlives the grab; after a
  // timeout this is what ends ffmpeg.
  child->kill_tree();
  if (!status) {
    // Collect the killed child before deleting the file it may have been writing.
    child->wait();
    ::unlink(frame.c_str());
    return fail("ffmpeg did not read a frame within {} seconds.",
                std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
  // The exit status alone is not enough: a seek past the end of the clip can succeed without
  // writing a frame.
  if (!status->success() || ::lstat(frame.c_str(), &st) != 0) {
    ::unlink(frame.c_str());
    return fail(kNoFrame);
  }
  // The result is checked only after the unlink, so the frame file is removed even when reading it
  // failed.
  auto bytes = read_whole_file(frame);
  ::unlink(frame.c_str());
  if (!bytes) return fail("Could not read the frame: {}", bytes.message());
  if (bytes->empty()) return fail(kNoFrame);
  Json out = Json::object();
  out["base64"] = base64_encode(*bytes);
  out["mimeType"] = "image/jpeg";
  // The position asked for, not the timestamp of the frame ffmpeg picked.
  out["atMs"] = position;
  // The size of the JPEG itself, before base64 makes it longer.
  out["bytes"] = bytes->size();
  return out;
}

}  // namespace zem::media
