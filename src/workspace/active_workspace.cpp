/*
 * Turns folder texts picked by the user into canonical paths and keeps them in the shared guard
 * state. The active root and the extra folders go through the same steps: map to the workspace
 * folder, create if missing, test, resolve. They differ on failure, as the root reports an error
 * while an extra folder is skipped. The file-access switch is a separate atomic flag.
 */
#include "workspace/active_workspace.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/environment.hpp"
#include "core/folders.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "guard/workspace_guard.hpp"
#include "workspace/file_entry.hpp"

namespace zem::workspace {

namespace fs = std::filesystem;

namespace {

// A picked folder named ".zemra" stands for its parent.
std::string workspace_folder_text(std::string_view path) {
  // "/p/.ZEMRA" gives "/p", as case is ignored; a text without a parent is kept as it is.
  auto name = last_component(path);
  if (name && iequals_ascii(*name, ".zemra"))
    if (auto parent = parent_text(path)) return *parent;
  return std::string(path);
}

bool is_folder(const std::string& path) {
  struct stat st;
  // The NUL test comes first because c_str() would end at the NUL and stat would look at a shorter
  // path.
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// Creates a missing folder with its parents; a failure shows in the folder
// test that follows.
void create_if_missing(const std::string& path) {
  struct stat st;
  // Anything that already exists is left alone, even a plain file, which is_folder then turns
  // down.
  if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) == 0)
    return;
  std::error_code ignored;
  fs::create_directories(path, ignored);
}

Result<fs::path> canonical_folder(const std::string& path) {
  // With a null buffer realpath allocates the result, so it is copied into the path and then freed
  // here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return Error(last_os_error_text());
  fs::path out(resolved);
  std::free(resolved);
  return guard::strip_verbatim_prefix(out);
}

}  // namespace

Result<std::string> set_active_workspace_path(guard::ActiveWorkspaceState& state, std::string_view path) {
  std::string folder = workspace_folder_text(path);
  create_if_missing(folder);
  if (!is_folder(folder)) return fail("Active workspace must be an existing folder: {}", utf8_lossy(folder));
  auto canonical = canonical_folder(folder);
  if (!canonical) return fail("Unable to resolve active workspace: {}", canonical.message());
  // Reached only once the folder is resolved, so a failed call leaves the earlier root in place.
  state.set_root(*canonical);
  return guard::path_to_text(*canonical);
}

Json get_active_workspace_path(const guard::ActiveWorkspaceState& state) {
  auto root = guard::active_workspace_root(state);
  return root ? Json(guard::path_to_text(*root)) : Json(nullptr);
}

void clear_active_workspace_path(guard::ActiveWorkspaceState& state) { state.set_root(std::nullopt); }

void set_workspace_folders(guard::ActiveWorkspaceState& state, const std::vector<std::string>& paths) {
  std::vector<fs::path> folders;
  for (const std::string& path : paths) {
    std::string folder = workspace_folder_text(path);
    create_if_missing(folder);
    if (!is_folder(folder)) continue;
    if (auto canonical = canonical_folder(folder)) folders.push_back(std::move(*canonical));
  }
  // Replaces the whole list even when no entry passed, so an empty input clears it. Two texts that
  // resolve to the same folder are both handed on.
  state.set_folders(std::move(folders));
}

bool set_file_access_enabled(guard::FileAccessState& state, bool enabled) {
  state.enabled.exchange(enabled);
  // Answers the new value; the old one that exchange returns is dropped.
  return enabled;
}

bool get_file_access_enabled(const guard::FileAccessState& state) { return state.enabled.load(); }

std::string get_home_dir() { return guard::path_to_text(home_directory(process_env())); }

}  // namespace zem::workspace
