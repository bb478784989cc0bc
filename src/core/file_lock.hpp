// An exclusive lock on a file that holds across processes (flock), for the
// load-change-save sequences that two copies of the program may run on one
// stored file at the same time. The lock file sits beside what it guards;
// it holds nothing and is never removed (removing it would let a second
// locker lock a new file while the first still holds the old one).
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace zem {

class FileLock {
 public:
  // Waits until the lock is free. The file is created (0600) when missing.
  static Result<FileLock> acquire(const std::filesystem::path& lock_file);
  // Nothing when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& lock_file);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // the lock goes with the descriptor
};

}  // namespace zem
