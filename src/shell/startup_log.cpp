/*
 * Appends entries to a log file that is opened and closed again for each one, so callers share no
 * descriptor and need no lock. When the file cannot be opened or is not a regular file, the entry
 * is dropped.
 */
#include "shell/startup_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/folders.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace zem::shell {

std::filesystem::path startup_log_path() { return app_folders().temp_root / kStartupLogName; }

void append_startup_log(std::string_view entry) {
  auto root = app_folders().ensure_temp_root();
  if (!root) return;
  const auto path = *root / kStartupLogName;
  // O_NONBLOCK: a FIFO planted under the name must not hang the caller.
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) return;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The mode passed to open counts only at creation; an existing 0644 file is narrowed here.
  if ((st.st_mode & 0777) != 0600) ::fchmod(fd.get(), 0600);
  std::string line = utf8_lossy(entry);
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  // After a short write, say 10 of 30 bytes, the loop sends the remaining 20.
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace zem::shell
