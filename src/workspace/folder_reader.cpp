#include "workspace/folder_reader.hpp"

#include <fcntl.h>

#include <cstring>
#include <utility>

#include "core/sys_error.hpp"

namespace zem::workspace {

Result<FolderReader> FolderReader::adopt(UniqueFd fd) {
  if (!fd) return Error(last_os_error_text());
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return Error(last_os_error_text());
  fd.release();
  return FolderReader(dir);
}

Result<FolderReader> FolderReader::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error(os_error_text(EINVAL));
  return adopt(UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

Result<FolderReader> FolderReader::open_at_no_follow(int dir_fd, const std::string& name) {
  return adopt(
      UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

FolderReader::FolderReader(FolderReader&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

FolderReader::~FolderReader() {
  if (dir_) ::closedir(dir_);
}

std::vector<FolderEntry> FolderReader::read_all() {
  std::vector<FolderEntry> out;
  while (dirent* d = ::readdir(dir_)) {
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    out.push_back({std::string(n, std::strlen(n)), d->d_type});
  }
  return out;
}

}  // namespace zem::workspace
