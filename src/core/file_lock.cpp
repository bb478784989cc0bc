/*
 * Takes an flock on a freshly opened descriptor and hands that descriptor to the FileLock, so
 * closing it releases the lock.
 */
#include "core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/sys_error.hpp"

namespace zem {

namespace {

Result<UniqueFd> open_lock_file(const std::filesystem::path& lock_file) {
  // Close-on-exec matters here: a program started while the lock is held would otherwise inherit
  // the descriptor and keep the lock alive.
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail("cannot open the lock file {}: {}", lock_file.string(), last_os_error_text());
  return fd;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
  UniqueFd fd = ZEM_TRY(open_lock_file(lock_file));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail("cannot lock {}: {}", lock_file.string(), last_os_error_text());
  }
  return FileLock(std::move(fd));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& lock_file) {
  UniqueFd fd = ZEM_TRY(open_lock_file(lock_file));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is a success with an empty optional, not an error; a second open in
    // this same process counts as elsewhere too.
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return fail("cannot lock {}: {}", lock_file.string(), last_os_error_text());
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

}  // namespace zem
