// The git commands that talk to remote repositories: set a remote's
// address, push and pull (plain, or authenticated with an access token the
// web view supplies) and clone an HTTPS repository into a workspace folder.
//
// An authenticated run sends its token only to the https URLs configured
// for the named remote (a URL in place of a remote name is refused), so a
// redirect to another remote, a submodule or a plain-http remote never sees
// it. Names that git would read as options (a leading "-") are refused.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "toolenv/tool_run_result.hpp"
#include "guard/workspace_state.hpp"

namespace zem::workspace {

inline constexpr std::chrono::seconds kGitCloneTimeLimit{120};

// The first blocked pattern that `url` contains (exact letter case), or "".
std::string_view git_url_blocked_pattern(std::string_view url);

// The host of an https URL as written ("LOCALHOST", "127.1",
// "[::ffff:7f00:1]", "2130706433") when, in any spelling, it names this
// machine, a private or link-local network, or no single host; nothing for
// other hosts. A URL whose authority is not one (stray characters, an
// unclosed bracket) fails with "Only HTTPS git URLs are allowed". Hosts
// named in the setting `git_allowed_private_hosts` (a self-hosted server
// of the user's network) are let through.
Result<std::optional<std::string>> git_url_private_host(std::string_view url);

Result<std::string> git_set_remote(const guard::ActiveWorkspaceState& state, std::string_view root,
                                   std::string_view name, std::string_view url);
Result<std::string> git_push(const guard::ActiveWorkspaceState& state, std::string_view root);
Result<std::string> git_pull(const guard::ActiveWorkspaceState& state, std::string_view root);

// "push -u REMOTE BRANCH": the remote defaults to "origin", the branch to the
// current one ("main" when git cannot name it).
Result<std::string> run_git_push(const guard::ActiveWorkspaceState& state, std::string_view root,
                                 const std::optional<std::string>& remote,
                                 const std::optional<std::string>& branch,
                                 const std::optional<std::string>& token);

Result<std::string> git_pull_authenticated(const guard::ActiveWorkspaceState& state, std::string_view root,
                                           const std::optional<std::string>& remote,
                                           const std::optional<std::string>& branch,
                                           const std::optional<std::string>& token);

// A shallow clone of `repo_url` into `parent_dir`; git's own failures and
// the time limit answer `success` false rather than an error.
Result<toolenv::ToolCommandResult> git_clone(const guard::ActiveWorkspaceState& state, std::string_view parent_dir,
                                    std::string_view repo_url,
                                    std::chrono::milliseconds time_limit = kGitCloneTimeLimit);

// Runs git with `args` in `folder` under a time limit; on time-out the
// whole process group is killed and `stderr` ends with
// "\nCommand timed out after {seconds}s".
Result<toolenv::ToolCommandResult> run_git_clone(const std::filesystem::path& folder,
                                        const std::vector<std::string>& args,
                                        std::chrono::milliseconds time_limit);

}  // namespace zem::workspace
