// The workspace guard: keeps what the program writes, runs and versions
// inside the folders the user opened, and keeps tool commands out of the
// system's own folders.
//
// Paths are folded lexically ("..", ".", repeated "/") before anything is
// resolved, and links met on the way (dangling ones included) are followed
// while resolving, so the path that is checked is the path the caller must
// act on. Callers that change the disk act on the returned path through
// `open_parent_no_follow`, which refuses any link that appears afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "guard/workspace_state.hpp"

namespace zem::guard {

// The active workspace root (a copy), or nothing.
std::optional<std::filesystem::path> active_workspace_root(const ActiveWorkspaceState& state);

// Canonical paths carry no extra prefix on this platform: returns `path`.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// The canonical form of a path, also for one that does not exist yet: the
// nearest existing ancestor canonicalized, followed by the missing names.
// Messages: "Unable to resolve path {}: {}", "Unable to resolve path parent
// {}: {}", "Unable to resolve path parent: {}". A text of PATH_MAX bytes or
// more, or one that resolves to a longer path, is refused with "File name
// too long (os error 36)"; the walk costs the same per name at any depth.
Result<std::filesystem::path> resolve_guarded_path(std::string_view path_text);

// The resolved path when it lies inside the active workspace root or one of
// the extra folders (a ".zemra" folder stands for its parent), else
// "Blocked {action}: {path} is outside active workspace {root|none}".
// Full control admits everything that resolves.
Result<std::filesystem::path> guard_workspace_path(const ActiveWorkspaceState& state,
                                                   std::string_view path_text,
                                                   std::string_view action_words);

// Like guard_workspace_path, for commands that act on a directory entry
// itself (rename, delete): the result names the entry with its final
// component not followed, so a link is renamed or removed rather than its
// target, and an existing entry is admitted by where it lies, not by where
// it points. The active root and the extra folders themselves (and folders
// holding them) are refused: "Blocked {action}: {path} is the workspace
// root", "... is a workspace folder", "... holds the workspace root {root}".
Result<std::filesystem::path> guard_workspace_entry(const ActiveWorkspaceState& state,
                                                    std::string_view path_text,
                                                    std::string_view action_words);

// The working folder of a tool or agent run: the folder text (trimmed)
// taken against the root, guarded; a vanished folder falls back to the root.
Result<std::filesystem::path> resolve_run_folder(const ActiveWorkspaceState& state,
                                                 std::string_view folder_text,
                                                 std::string_view action_words);

// The canonical folder a tool command or git may run in; refuses the
// system's protected folders unless full control is on.
Result<std::filesystem::path> guard_command_root(std::string_view folder_text);

// --- path helpers shared by the guard's callers ---

// Lexical form of a path text: empty and "." components dropped, ".." folded
// into the name before it ("/.." is "/"; a relative path keeps its leading
// ".."s). A relative text that folds to nothing becomes "."; "" stays "".
std::filesystem::path normalize_path_lexically(std::string_view text);

// `path` lies under `base` when base's components are a prefix of path's
// components (equality included); names compare exactly.
bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& base);

// A path as text for messages and results (invalid UTF-8 becomes U+FFFD).
std::string path_to_text(const std::filesystem::path& path);

// On this platform a path is absolute when it begins with "/".
inline bool is_absolute_path_text(std::string_view text) {
  return !text.empty() && text.front() == '/';
}

// The folder that holds the final component of an absolute, resolved path,
// opened one component at a time from "/" without following any link, and
// that final component's name. With `create_missing` the missing folders on
// the way are created (each without following links). Errors are the system
// error text alone; a path without a final component is "busy" (EBUSY).
struct ParentFolder {
  UniqueFd fd;
  std::string name;
};
Result<ParentFolder> open_parent_no_follow(const std::filesystem::path& resolved,
                                           bool create_missing);

// Creates a resolved folder and its missing parents without following links;
// an existing folder is success.
Status create_directories_no_follow(const std::filesystem::path& resolved);

}  // namespace zem::guard
