#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"

namespace zem {

namespace {

// The temporary name does not grow with the target's name: a name near the
// file system's 255-byte limit must still be writable.
std::string temp_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".zem-{:016x}.tmp", rng());
}

// Large texts go in pieces of this size, each piece's write-back started
// as soon as it is written: the disk works while the next piece is copied,
// and the fsync after the last one has little left to wait for.
constexpr std::size_t kWriteBackPiece = 8u << 20;

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  std::size_t piece_start = 0, written = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, std::min(left, kWriteBackPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(last_os_error_text());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    written += static_cast<std::size_t>(n);
    if (written - piece_start >= kWriteBackPiece || (left == 0 && piece_start > 0)) {
      // Only starts the write-back, so its answer is advice: what the disk
      // makes of the bytes is the fsync's answer.
      (void)::sync_file_range(fd, static_cast<off_t>(piece_start), static_cast<off_t>(written - piece_start),
                              SYNC_FILE_RANGE_WRITE);
      piece_start = written;
    }
  }
  return {};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         AtomicWriteOptions options) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string base = path.filename().string();
  if (base.empty() || base == "." || base == "..")
    return Error(os_error_text(EISDIR));

  UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return Error(last_os_error_text());
  return write_file_atomic_at(dirfd.get(), base, bytes, options, true);
}

Status write_file_atomic_at(int dir_fd, const std::string& base, std::string_view bytes,
                            AtomicWriteOptions options, bool follow_final_link) {
  if (base.empty() || base == "." || base == ".." || base.find('/') != std::string::npos)
    return Error(os_error_text(EINVAL));
  std::optional<mode_t> mode = options.mode;
  if (!mode) {
    struct stat st;
    if (::fstatat(dir_fd, base.c_str(), &st, follow_final_link ? 0 : AT_SYMLINK_NOFOLLOW) ==
            0 &&
        S_ISREG(st.st_mode))
      mode = st.st_mode & 07777;
  }

  std::string tmp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    tmp = temp_name();
    fd.reset(::openat(dir_fd, tmp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      options.mode ? *options.mode : 0666));
    if (!fd && errno != EEXIST) return Error(last_os_error_text());
  }
  if (!fd) return Error(last_os_error_text());

  auto abandon = [&](int err) {
    fd.reset();
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return Error(os_error_text(err));
  };

  if (auto st = write_all(fd.get(), bytes); !st) {
    fd.reset();
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return st;
  }
  if (mode && ::fchmod(fd.get(), *mode) != 0) return abandon(errno);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return Error(os_error_text(err));
  }
  // linkat never replaces an entry; renameat does, atomically.
  const bool published = options.keep_existing
                             ? ::linkat(dir_fd, tmp.c_str(), dir_fd, base.c_str(), 0) == 0
                             : ::renameat(dir_fd, tmp.c_str(), dir_fd, base.c_str()) == 0;
  if (!published || options.keep_existing) {
    int err = errno;
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    if (!published) return Error(os_error_text(err));
  }
  ::fsync(dir_fd);
  return {};
}

}  // namespace zem
