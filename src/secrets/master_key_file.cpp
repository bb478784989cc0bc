/*
 * Reads a fixed-size master key from a file, or creates the file when there is none.
 * load_or_create_key_file always tries read_key_file first and stops on its errors, so only a
 * missing file leads to a new key.
 */
#include "secrets/master_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"

#include <fmt/format.h>

namespace zem::secrets {

namespace fs = std::filesystem;

namespace {

Error key_file_error(const fs::path& file, std::string_view why) {
  return Error(fmt::format("secure store key file {} {}", file.string(), why));
}

}  // namespace

Result<std::optional<MasterKey>> read_key_file(const fs::path& file) {
  // O_NOFOLLOW makes a link as the last path component fail with ELOOP, which gets its own message
  // below.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return std::optional<MasterKey>();
    if (errno == ELOOP) return key_file_error(file, "is a link");
    return key_file_error(file, fmt::format("cannot be read: {}", last_os_error_text()));
  }
  struct stat st;
  // Asks the open descriptor, not the path, so the checks and the read concern the same file.
  if (::fstat(fd.get(), &st) != 0) return key_file_error(file, last_os_error_text());
  if (!S_ISREG(st.st_mode)) return key_file_error(file, "is not a regular file");
  if (st.st_size != static_cast<off_t>(kMasterKeySize)) return key_file_error(file, "is damaged");
  MasterKey key{};
  std::size_t got = 0;
  // read may return fewer bytes than asked, so it repeats until the key is full. An early end of
  // file counts as damage.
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
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  // With keep_existing, a file that appeared since the read above makes this fail instead of
  // losing its key.
  Status written = write_file_atomic(file, bytes, AtomicWriteOptions{0600, /*keep_existing=*/true});
  if (!written) {
    wipe_master_key(key);
    // Another process got there first: its key wins.
    if (auto theirs = ZEM_TRY(read_key_file(file))) return *theirs;
    // Reached only when there is still no file, so the write's own reason is reported.
    return key_file_error(file, fmt::format("cannot be created: {}", written.message()));
  }
  return key;
}

}  // namespace zem::secrets
