// The active workspace root, the extra workspace folders, the file-access
// switch and the home folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guard/workspace_state.hpp"

namespace zem::workspace {

// Stores the folder (created when missing; a ".zemra" folder stands for its
// parent) as the root, canonical; answers its text.
Result<std::string> set_active_workspace_path(guard::ActiveWorkspaceState& state, std::string_view path);
// The root's text, or null.
Json get_active_workspace_path(const guard::ActiveWorkspaceState& state);
void clear_active_workspace_path(guard::ActiveWorkspaceState& state);
// Replaces the extra folders; entries that are not (and cannot be made)
// folders are left out.
void set_workspace_folders(guard::ActiveWorkspaceState& state, const std::vector<std::string>& paths);
bool set_file_access_enabled(guard::FileAccessState& state, bool enabled);
bool get_file_access_enabled(const guard::FileAccessState& state);
// $HOME, else the password database, else "/".
std::string get_home_dir();

}  // namespace zem::workspace
