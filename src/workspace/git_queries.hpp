// The read-only git commands: status, recent commits, the diff of one file,
// branches and remotes. Each admits the root with the workspace guard, runs
// one git process and reads git's documented output format.
//
// Queries run with "-c core.fsmonitor=false", and the diff with
// "--no-ext-diff --no-textconv", so looking at an untrusted repository runs
// none of the programs its configuration names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guard/workspace_state.hpp"

namespace zem::workspace {

inline constexpr std::uint64_t kGitLogMaxCommits = 50;

struct GitStatusEntry {
  std::string path;
  std::string status;
};

struct GitStatus {
  std::string branch = "main";
  std::vector<GitStatusEntry> staged, unstaged, untracked, conflicts;
  bool clean = true;
  std::string raw;
  Json to_json() const;
  // The same record's text, written without building the tree.
  std::string to_json_text() const;
};

struct GitBranchEntry {
  std::string name;
  bool is_current = false;
  bool is_remote = false;
};

struct GitRemoteEntry {
  std::string name;
  std::string url;
};

// Git's output split at "\n" (a "\r" before it dropped); "" has no lines.
std::vector<std::string_view> git_output_lines(std::string_view text);

// Readers of git's output (the text `run_git` answers).
GitStatus parse_git_status(std::string_view output);
std::vector<GitBranchEntry> parse_git_branches(std::string_view output);
// Sorted by name, byte by byte; each URL with its password hidden.
std::vector<GitRemoteEntry> parse_git_remotes(std::string_view output);

// "scheme://user:secret@host/..." becomes "scheme://user:***@host/...";
// any other text is returned unchanged.
std::string hide_url_password(std::string_view url);

Json to_json(const std::vector<GitBranchEntry>& branches);
Json to_json(const std::vector<GitRemoteEntry>& remotes);

// The commands.
Result<GitStatus> git_status(const guard::ActiveWorkspaceState& state, std::string_view root);
Result<std::vector<std::string>> git_log(const guard::ActiveWorkspaceState& state, std::string_view root,
                                         std::uint64_t max);
Result<std::string> git_diff(const guard::ActiveWorkspaceState& state, std::string_view root,
                             std::string_view path, bool full_context);
Result<std::vector<GitBranchEntry>> git_branches(const guard::ActiveWorkspaceState& state,
                                                 std::string_view root);
Result<std::vector<GitRemoteEntry>> git_get_remotes(const guard::ActiveWorkspaceState& state,
                                                    std::string_view root);

}  // namespace zem::workspace
