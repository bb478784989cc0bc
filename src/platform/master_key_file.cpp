/*
 * Keeps a master key in a file of exactly kMasterKeySize raw bytes. read_key_file returns an empty
 * optional for a missing file and an error for one that is present but unusable;
 * load_or_create_key_file makes a new key just in the first case, so a damaged file is reported
 * and not replaced. A new key goes to a temporary file, is flushed, and is then linked to its
 * final name, so processes that start together end up with the same key.
 */
#include "platform/master_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"

#include <fmt/format.h>

namespace zem::platform {

namespace fs = std::filesystem;

namespace {

Error key_file_error(const fs::path& file, std::string_view why) {
  return Error(fmt::format("secure store key file {} {}", file.string(), why));
}

// A write may take part of the key: after 10 bytes the next one starts at offset 10. An
// interrupted call is retried, and a write of zero bytes counts as failure so that the loop cannot
// spin.
Status write_all(int fd, const MasterKey& key) {
  std::size_t done = 0;
  while (done < key.size()) {
    ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error(last_os_error_text());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::optional<MasterKey>> read_key_file(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return std::optional<MasterKey>();
    if (errno == ELOOP) return key_file_error(file, "is a link");
    return key_file_error(file, fmt::format("cannot be read: {}", last_os_error_text()));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return key_file_error(file, last_os_error_text());
  if (!S_ISREG(st.st_mode)) return key_file_error(file, "is not a regular file");
  // Refuses a file that is too long as well as a short one; the loop below still catches one that
  // shrinks meanwhile.
  if (st.st_size != static_cast<off_t>(kMasterKeySize)) return key_file_error(file, "is damaged");
  MasterKey key{};
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      wipe_master_key(key);
      return key_file_error(file, "is damaged");
    }
    got += static_cast<std::size_t>(n);
  }
  return std::optional<MasterKey>(key);
}

Result<MasterKey> load_or_create_key_file(const fs::path& file) {
  if (auto existing = ZEM_TRY(read_key_file(file))) return *existing;

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  MasterKey key = ZEM_TRY(random_master_key());
  std::random_device random;
  // The temporary file sits in the same directory because a hard link cannot cross file systems.
  const fs::path temp = file.parent_path() / fmt::format(".{}.new-{:08x}{:08x}", file.filename().string(),
                                                         random(), random());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return key_file_error(file, fmt::format("cannot be created: {}", last_os_error_text()));
  Status written = write_all(fd.get(), key);
  // Flushed before the final name exists, so that a crash does not leave that name on a
  // half-written key.
  if (written && ::fsync(fd.get()) != 0) written = Error(last_os_error_text());
  fd.reset();
  if (!written) {
    ::unlink(temp.c_str());
    wipe_master_key(key);
    return key_file_error(file, fmt::format("cannot be written: {}", written.message()));
  }
  // link() never replaces: when another process got there first, its key wins.
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
  // Saved here because the unlink below may change errno.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (!linked) {
    wipe_master_key(key);
    if (link_errno != EEXIST) return key_file_error(file, fmt::format("cannot be created: {}", os_error_text(link_errno)));
    auto theirs = ZEM_TRY(read_key_file(file));
    if (!theirs) return key_file_error(file, "vanished while it was created");
    return *theirs;
  }
  // Flushes the directory entry as well, so the new name lasts through a crash. This is best
  // effort: the key is returned even if it fails.
  UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return key;
}

}  // namespace zem::platform
