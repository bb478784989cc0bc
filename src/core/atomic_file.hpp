// Atomic file replacement: the new content goes to a temporary file in the
// same folder, is flushed to disk, then renamed over the target, and the
// folder is flushed too. A failure leaves the old file untouched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/result.hpp"

namespace zem {

struct AtomicWriteOptions {
  // Mode of the new file. Without one, an existing target keeps its mode and
  // a new file gets the usual 0666 less the umask.
  std::optional<mode_t> mode;
  // Publish only when nothing has the name yet: an existing entry is left as
  // it is and the write fails with "File exists (os error 17)" (two processes
  // creating one key file: the first one's content wins).
  bool keep_existing = false;
};

// Errors carry the system error text ("No space left on device (os error 28)").
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         AtomicWriteOptions options = {});

// The same inside an open folder: `name` is a single component of `dir_fd`.
// Without `follow_final_link` a link at `name` is replaced like any other
// entry and lends nothing (not even its target's mode) to the new file.
Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes,
                            AtomicWriteOptions options = {}, bool follow_final_link = false);

// For files holding tokens, hashes or account ids.
inline Status write_private_file_atomic(const std::filesystem::path& path,
                                        std::string_view bytes) {
  return write_file_atomic(path, bytes, AtomicWriteOptions{0600});
}

}  // namespace zem
