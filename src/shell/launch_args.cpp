/*
 * Resolves one launch argument in three steps: trim and filter the text, make the path absolute,
 * then let the file system decide between a folder, a file's parent and nothing.
 */
#include "shell/launch_args.hpp"

#include <sys/stat.h>

#include "core/utf8.hpp"

namespace zem::shell {

namespace fs = std::filesystem;

namespace {

// If canonical fails, for example because the folder vanished after the stat, the path comes back
// as it was given.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

std::optional<fs::path> workspace_arg_folder(std::string_view argument,
                                             const std::optional<fs::path>& working_folder) {
  std::string_view trimmed = trim_unicode(argument);
  if (trimmed.empty() || trimmed.front() == '-') return std::nullopt;
  fs::path candidate(trimmed);
  if (!candidate.is_absolute()) {
    if (working_folder) {
      candidate = *working_folder / candidate;
    } else {
      std::error_code ec;
      fs::path cwd = fs::current_path(ec);
      if (!ec) candidate = cwd / candidate;
    }
  }
  // stat follows symbolic links, so a link to a folder counts as a folder. With working folder
  // /work, an existing file src/a.txt gives /work/src.
  struct stat st;
  if (::stat(candidate.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return canonical_or_same(candidate);
  if (S_ISREG(st.st_mode)) {
    fs::path parent = candidate.parent_path();
    if (parent.empty()) return std::nullopt;
    return canonical_or_same(parent);
  }
  return std::nullopt;
}

}  // namespace zem::shell
