// The git commands that change a repository: stage and unstage one file or
// everything, discard one file's changes, commit, create a repository, and
// create or switch branches.
//
// Per-file commands hand their path to git literally ("--literal-pathspecs"
// and after "--"), so ":/", ":(top)x" or "*" name files of those names and
// nothing else. A branch name is checked out with "--" behind it, so a name
// that is also a file never restores that file over the user's edits.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "guard/workspace_state.hpp"

namespace zem::workspace {

Status git_stage(const guard::ActiveWorkspaceState& state, std::string_view root, std::string_view path);
Status git_unstage(const guard::ActiveWorkspaceState& state, std::string_view root, std::string_view path);
Status git_stage_all(const guard::ActiveWorkspaceState& state, std::string_view root);
// "restore --staged ." and, when that fails, "reset"; fails only when both do.
Status git_unstage_all(const guard::ActiveWorkspaceState& state, std::string_view root);
// "restore" and, when that fails, "clean -f"; fails only when both do.
Status git_discard_file(const guard::ActiveWorkspaceState& state, std::string_view root,
                        std::string_view path);
Result<std::string> git_commit(const guard::ActiveWorkspaceState& state, std::string_view root,
                               std::string_view message);
Result<std::string> git_init(const guard::ActiveWorkspaceState& state, std::string_view root);
Result<std::string> git_create_branch(const guard::ActiveWorkspaceState& state, std::string_view root,
                                      std::string_view branch_name);
Result<std::string> git_checkout_branch(const guard::ActiveWorkspaceState& state, std::string_view root,
                                        std::string_view branch_name);

}  // namespace zem::workspace
