/*
 * Downloads one Google Drive file into the publish work folder and returns its path.
 * drive_download checks the token and id, then streams the body into a PartFileSink, which writes
 * a hidden part file. Only after a successful reply does commit() rename that file to its final
 * name; on the other ways out the sink's destructor removes it. The final name is built from id
 * and file name, so the same pick downloaded again replaces the earlier copy.
 */
#include "publishing/drive_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <fmt/format.h>

#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "media/rudo_publish.hpp"

namespace zem::publishing {

namespace fs = std::filesystem;

namespace {

constexpr char kDriveNotConnected[] = "Google Drive is not connected. Connect Google Drive in Settings \u2192 Connected Services Directory.";

// Keeps ASCII letters, digits, "-" and "_" and drops the rest, so "../a b" gives "ab". The request
// address and the saved name both use this form.
std::string drive_id_part(std::string_view file_id) {
  std::string out;
  for (char c : file_id)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_')
      out.push_back(c);
  return out;
}

// Works on the last path component and keeps at most six ASCII letters or digits after its last
// dot, in their own case: "Clip.MOV" gives "MOV" and "a.jpeg2000" gives "jpeg20". With nothing
// left, as for "clip." or ".mov", the answer is "mp4".
std::string drive_extension(std::string_view file_name) {
  std::string_view last = file_name;
  while (!last.empty() && last.back() == '/') last.remove_suffix(1);
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  std::string ext;
  auto dot = last.rfind('.');
  // "..", and a name that only starts with a dot, have no extension.
  if (last != ".." && dot != std::string_view::npos && dot != 0) {
    for (char c : last.substr(dot + 1))
      if (((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && ext.size() < 6)
        ext.push_back(c);
  }
  return ext.empty() ? "mp4" : ext;
}

// Writes the body to a hidden part file in the work folder and renames it
// over the final name once the transfer is complete.
class PartFileSink final : public BodySink {
 public:
  PartFileSink(const PublishEnv& env, std::string name) : env_(env), name_(std::move(name)) {}
  ~PartFileSink() override { discard(); }

  Status begin() override {
    auto dir = media::publish_work_dir(env_.folders);
    if (!dir) return dir.error();
    dir_ = *dir;
    // The folder is held open, and the part file is created, renamed and unlinked relative to this
    // descriptor. All three steps therefore stay in the same folder even if its path is changed
    // meanwhile. O_NOFOLLOW refuses a symbolic link as the last component.
    dir_fd_ = UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd_) return fail("Could not create the publish work folder: {}", last_os_error_text());
    static std::atomic<std::uint64_t> serial{0};
    // Process id and serial keep parallel downloads of one file apart: for name "a.mp4", process
    // 70 and its second download give ".a.mp4.70-2.part".
    part_ = fmt::format(".{}.{}-{}.part", name_, ::getpid(), ++serial);
    fd_ = UniqueFd(::openat(dir_fd_.get(), part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) {
      // The name must be cleared, or discard() would unlink a file this sink did not create, such
      // as one that made O_EXCL fail.
      part_.clear();
      return fail("Could not save the Drive file: {}", last_os_error_text());
    }
    return ok_status();
  }

  Status write(std::string_view chunk) override {
    // write() may take only part of a chunk, so the loop goes on with the remainder; an
    // interrupted call is simply retried.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd_.get(), chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("Could not save the Drive file: {}", last_os_error_text());
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
  }

  bool begun() const { return static_cast<bool>(fd_); }

  Result<fs::path> commit() {
    // The data reaches the disk before the rename gives it the final name. release() gives up
    // ownership before close(), so the descriptor is not closed a second time, while a failed
    // fsync leaves it to discard(). begin() must have succeeded first.
    if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0)
      return fail("Could not save the Drive file: {}", last_os_error_text());
    if (::renameat(dir_fd_.get(), part_.c_str(), dir_fd_.get(), name_.c_str()) != 0)
      return fail("Could not save the Drive file: {}", last_os_error_text());
    // The part name no longer exists after the rename; clearing it leaves the destructor nothing
    // to unlink.
    part_.clear();
    return dir_ / name_;
  }

  void discard() {
    fd_.reset();
    if (!part_.empty() && dir_fd_) ::unlinkat(dir_fd_.get(), part_.c_str(), 0);
    part_.clear();
  }

 private:
  const PublishEnv& env_;
  std::string name_;
  fs::path dir_;
  UniqueFd dir_fd_;
  UniqueFd fd_;
  std::string part_;
};

}  // namespace

std::string drive_saved_name(std::string_view file_id, std::string_view file_name) {
  return fmt::format("{}-{}.{}", media::safe_file_stem(drive_id_part(file_id)), media::safe_file_stem(file_name),
                     drive_extension(file_name));
}

Result<std::string> drive_download(const PublishEnv& env, std::string_view access_token, std::string_view file_id,
                                   std::string_view file_name) {
  const std::string token = trimmed(access_token);
  if (token.empty()) return fail(kDriveNotConnected);
  const std::string id = drive_id_part(file_id);
  if (id.empty()) return fail("Drive file id is missing.");
  const auto client = ZEM_TRY(publish_http_client(env));
  const std::vector<std::string> secrets{token};

  Outgoing get;
  get.url = env.hosts.google_api + "/drive/v3/files/" + path_segment(id) + "?alt=media&supportsAllDrives=true";
  get.headers = {{"Authorization", "Bearer " + token}};
  get.follow_redirects = true;
  // Declared ahead of the request so that each early return below destroys it and takes the part
  // file away.
  PartFileSink sink(env, drive_saved_name(file_id, file_name));
  auto sent = client.send(get, &sink);
  if (auto* failed = std::get_if<SendFailure>(&sent)) {
    // A local failure keeps its own wording without a prefix, and the token is masked in it.
    if (failed->local) return Error(hide_secrets(failed->message, secrets));
    if (failed->answered) return fail("Drive download was interrupted: {}", failed->message);
    return fail("Drive download failed: {}", failed->message);
  }
  const Reply& reply = std::get<Reply>(sent);
  if (!reply.ok()) return Error(hide_secrets(publish_error_text("Drive download", reply), secrets));
  if (!sink.begun()) {
    // An empty 2xx body never reached the sink: an empty file is still saved.
    ZEM_CHECK(sink.begin());
  }
  const fs::path saved = ZEM_TRY(sink.commit());
  return utf8_lossy(saved.string());
}

}  // namespace zem::publishing
