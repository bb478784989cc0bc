// Reading a folder's entries ("." and ".." left out) in the order the file
// system lists them.
#pragma once

#include <dirent.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace zem::workspace {

struct FolderEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // as listed: links and unknown types need a stat
};

class FolderReader {
 public:
  // Opens a folder by path (links followed); errors are the system error text.
  static Result<FolderReader> open(const std::string& path);
  // Opens `name` inside an open folder without following a link there.
  static Result<FolderReader> open_at_no_follow(int dir_fd, const std::string& name);

  FolderReader(FolderReader&& other) noexcept;
  FolderReader& operator=(FolderReader&&) = delete;
  ~FolderReader();

  // The folder's descriptor, for *at calls on its entries.
  int fd() const { return fd_; }
  // Every entry; an entry the system fails to read ends the listing.
  std::vector<FolderEntry> read_all();
  // The same entries handed to `f(name, type)` as they are read, for
  // listings that keep less than a string per entry.
  template <typename F>
  void read_each(F&& f) {
    while (dirent* d = ::readdir(dir_)) {
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      f(std::string_view(n), d->d_type);
    }
  }

 private:
  explicit FolderReader(DIR* dir) : dir_(dir), fd_(::dirfd(dir)) {}
  static Result<FolderReader> adopt(UniqueFd fd);
  DIR* dir_;
  int fd_;
};

}  // namespace zem::workspace
