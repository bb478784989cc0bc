/*
 * Downloads an update installer, verifies its signature and starts it in place of the running app.
 * The installer is streamed into a private folder by the two hooks given to update_get, then
 * closed, reopened and compared with the file that was written. Its signature is fetched
 * separately and checked against that open file, which becomes executable only afterwards. Once
 * the installer has started, the app announces it, waits briefly and asks itself to quit. A
 * failure before the launch returns an error, and a file already created is removed on the way
 * out.
 */
#include "updater/update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/child_process.hpp"
#include "core/folders.hpp"
#include "core/process_flags.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "updater/update_http.hpp"
#include "updater/update_manifest.hpp"
#include "updater/update_signature.hpp"

namespace zem::updater {

namespace {

constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr std::chrono::seconds kSignatureTimeout{30};

std::atomic<bool> g_download_running{false};

// exchange returns the previous value, so just one of several concurrent calls becomes the owner.
// The others leave the flag alone when they return, which keeps it set for the download still
// running.
struct RunningFlag {
  bool owned = false;
  RunningFlag() : owned(!g_download_running.exchange(true)) {}
  ~RunningFlag() {
    if (owned) g_download_running.store(false);
  }
};

// Deletes the installer file unless the hand-over took it.
struct FileRemover {
  int dir_fd = -1;
  bool armed = false;
  ~FileRemover() {
    if (armed) ::unlinkat(dir_fd, kInstallerName, 0);
  }
};

// A 32-bit value as JSON in its shortest decimal form (33.333332, not
// the 33.33333206176758 its widening to double would print).
Json float_json(float value) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  double d = value;
  std::from_chars(buf, end, d);
  return Json(d);
}

// Transfer-Encoding overrides Content-Length in HTTP, so its presence makes the length unknown. A
// value with trailing characters or one too large for 64 bits is unknown too, and the caller
// stores unknown as 0.
std::optional<std::uint64_t> content_length(const HttpHeaders& headers) {
  for (const auto& [k, v] : headers) {
    if (iequals_ascii(k, "Transfer-Encoding")) return std::nullopt;
  }
  for (const auto& [k, v] : headers) {
    if (!iequals_ascii(k, "Content-Length")) continue;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && p == v.data() + v.size()) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

// A write may accept only part of the data, so the loop goes on with the rest and repeats a call
// interrupted by a signal.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Could not write update file: {}", last_os_error_text());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// What the setup script waits for and where it finds the installed copy.
std::vector<std::pair<std::string, std::optional<std::string>>> installer_environment() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return {{"ZEM_UPDATE_PID", std::to_string(::getpid())},
          {"ZEM_UPDATE_FROM", ec ? std::nullopt : std::optional<std::string>(exe.parent_path().string())}};
}

// The text promises deletion, which FileRemover carries out, so this may be returned only while
// the remover is armed.
Error verification_failed(std::string_view why) {
  return fail("The downloaded installer failed verification: {}. It was deleted and not run.", why);
}

}  // namespace

Json update_progress_payload(std::uint64_t downloaded, std::uint64_t total, float pct) {
  Json p = Json::object();
  p["downloaded"] = downloaded;
  p["total"] = total;
  p["pct"] = float_json(pct);
  return p;
}

Result<Json> download_and_install(const UpdateSettings& settings, const std::string& url,
                                  const InstallHooks& hooks) {
  RunningFlag running;
  if (!running.owned) return fail("An update download is already in progress.");
  // Fail closed: without a real signing key nothing is fetched, let alone run.
  const std::string key = ZEM_TRY(decode_update_public_key(settings.public_key));
  if (auto why = refuse_update_address(url)) return fail("Download request failed: {}", *why);

  auto folder = ensure_private_run_folder(hooks.temp_root, kInstallerFolder);
  if (!folder) return fail("Could not create update file: {}", folder.message());
  if (::chmod(folder->c_str(), 0700) != 0)
    return fail("Could not create update file: {}", last_os_error_text());
  // The installer is created, reopened and removed relative to this descriptor, so those steps
  // stay in this folder even if its path is later made to point elsewhere.
  UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail("Could not create update file: {}", last_os_error_text());

  auto emit = [&](std::string_view event, const Json& payload) {
    if (hooks.emit) hooks.emit(event, payload);
  };

  UniqueFd file;
  // Declared after dir, so it is destroyed first and its descriptor is still open when it deletes
  // the file. It stays unarmed until on_head has created the file.
  FileRemover remover{dir.get()};
  std::uint64_t total = 0, downloaded = 0;
  auto last_progress = std::chrono::steady_clock::now();

  UpdateGet get;
  get.url = url;
  get.headers = {{"User-Agent", update_user_agent()}};
  get.low_speed_time = settings.stall_limit;
  get.on_head = [&](const HttpHeaders& headers) -> Status {
    // An unknown length counts as 0 and passes this check; the running count in on_chunk then
    // enforces the limit.
    total = content_length(headers).value_or(0);
    if (total > settings.max_bytes)
      return fail("Download failed: the update is larger than {} bytes (setting update_max_bytes)", settings.max_bytes);
    // Each download starts from a new file; whatever had the name is gone.
    if (::unlinkat(dir.get(), kInstallerName, 0) != 0 && errno != ENOENT)
      return fail("Could not create update file: {}", last_os_error_text());
    // O_EXCL insists on a new file and mode 0600 leaves it without execute permission until the
    // signature has been verified.
    file.reset(::openat(dir.get(), kInstallerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return fail("Could not create update file: {}", last_os_error_text());
    remover.armed = true;
    last_progress = std::chrono::steady_clock::now();
    return {};
  };
  get.on_chunk = [&](std::string_view chunk) -> Status {
    ZEM_CHECK(write_all(file.get(), chunk));
    downloaded += chunk.size();
    if (downloaded > settings.max_bytes)
      return fail("Download failed: the update is larger than {} bytes (setting update_max_bytes)", settings.max_bytes);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress >= hooks.progress_interval) {
      last_progress = now;
      // With 250 of 1000 bytes this gives 25; with an unknown total it stays at 0 until the final
      // event.
      const float pct = total == 0 ? 0.0f : static_cast<float>(downloaded) / static_cast<float>(total) * 100.0f;
      emit("zem-update-progress", update_progress_payload(downloaded, total, pct));
    }
    return {};
  };

  using Failure = UpdateGetResult::Failure;
  auto got = update_get(get);
  switch (got.failure) {
    case Failure::kNone: break;
    case Failure::kRequest: return fail("Download request failed: {}", got.message);
    case Failure::kStatus: return fail("Download failed: {}", got.message);
    case Failure::kHook: return Error(got.message);
    // Leaving the switch does not accept the file. With 600 of 1000 bytes received, the length
    // check below returns the message about an incomplete download instead.
    case Failure::kStream:
      // A peer that closes before the announced length is an incomplete
      // download, not a broken stream.
      if (got.transport == HttpFailure::kOther && total != 0 && downloaded < total) break;
      return fail("Download stream error: {}", got.message);
  }
  if (!file) return fail("Download failed: the server sent no installer");
  struct stat written;
  // The inode and device are noted before closing, so the file reopened by name can be proved to
  // be the one just written.
  if (::fstat(file.get(), &written) != 0) return fail("Could not write update file: {}", last_os_error_text());
  // Closed before it is run: a file still open for writing cannot be executed.
  if (::close(file.release()) != 0) return fail("Could not write update file: {}", last_os_error_text());
  if (total != 0 && downloaded != total)
    return fail("The update download was incomplete ({} of {} bytes). Try again.", downloaded, total);
  // Sent whatever the progress interval says. It marks the end of the transfer, before the
  // signature has been checked.
  emit("zem-update-progress", update_progress_payload(downloaded, total, 100.0f));

  UniqueFd installer(::openat(dir.get(), kInstallerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  if (!installer || ::fstat(installer.get(), &opened) != 0 || opened.st_ino != written.st_ino ||
      opened.st_dev != written.st_dev)
    return verification_failed("the downloaded file was replaced");

  UpdateGet sig_get;
  // The suffix goes on the address the caller gave, not on a redirect's target. Unlike the
  // installer, this small body is collected in memory, with a cap on its size and on the time of
  // each hop.
  sig_get.url = url + ".sig";
  sig_get.headers = {{"User-Agent", update_user_agent()}};
  sig_get.timeout = kSignatureTimeout;
  sig_get.max_body_bytes = kMaxSignatureBytes;
  auto sig_file = update_get(sig_get);
  if (sig_file.failure != Failure::kNone)
    return verification_failed(fmt::format("its signature could not be read ({})", sig_file.message));
  auto signature = decode_update_signature(sig_file.body);
  if (!signature) return verification_failed(signature.message());
  if (auto ok = verify_file_signature(installer.get(), *signature, key); !ok)
    return verification_failed(ok.message());

  // Changing the mode through the descriptor applies it to the very file whose signature was
  // checked.
  if (::fchmod(installer.get(), 0700) != 0) return fail("Failed to launch installer: {}", last_os_error_text());
  // The launch goes by name, so the name must still lead to the verified inode.
  struct stat named;
  if (::fstatat(dir.get(), kInstallerName, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
      named.st_dev != opened.st_dev)
    return verification_failed("the downloaded file was replaced");

  SpawnOptions options;
  options.argv = {(*folder / kInstallerName).string(), "/S", "/UPDATE", "/R"};
  options.env = environment_with(installer_environment());
  options.cwd = *folder;
  options.stdout_mode = OutputMode::kNull;
  options.stderr_mode = OutputMode::kNull;
  options.die_with_app = false;  // it replaces the app, so it must outlive it
  SpawnFailure why;
  auto child = ChildProcess::spawn(options, &why);
  if (!child) return fail("Failed to launch installer: {}", why.reason);
  // From here the started installer needs its file; a failed spawn returns earlier and still
  // removes it.
  remover.armed = false;

  emit("zem-update-installing", Json(nullptr));
  if (hooks.sleep)
    hooks.sleep(settings.handover_delay);
  else
    std::this_thread::sleep_for(settings.handover_delay);
  // Set before the exit hook is called, so whatever the hook sets off already finds the flag
  // raised.
  quit_requested.store(true);
  if (hooks.request_exit) hooks.request_exit();
  return Json(nullptr);
}

}  // namespace zem::updater
