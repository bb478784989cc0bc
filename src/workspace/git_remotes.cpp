#include "workspace/git_remotes.hpp"

#include <array>
#include <cerrno>
#include <limits>

#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "guard/workspace_guard.hpp"
#include "workspace/git_queries.hpp"
#include "workspace/git_runner.hpp"

namespace zem::workspace {

namespace {

constexpr std::array<std::string_view, 6> kBlockedPatterns = {"localhost", "127.0.0.1", "0.0.0.0",
                                                              "::1",       "file://",   "git://"};
constexpr std::string_view kHttpsScheme = "https://";
constexpr char kOnlyHttps[] = "Only HTTPS git URLs are allowed";

std::string trimmed_or(const std::optional<std::string>& text, std::string_view fallback) {
  return std::string(trim_unicode(text ? std::string_view(*text) : fallback));
}

bool has_token(const std::optional<std::string>& token) {
  return token && !trim_unicode(*token).empty();
}

// The token and the URLs git uses for `remote` (push or fetch side). Only a
// configured remote qualifies: git refuses a name it does not know.
Result<GitAuth> remote_auth(const std::string& folder, const std::string& remote,
                            const std::string& token, bool push) {
  std::vector<std::string> args = {"remote", "get-url"};
  if (push) args.emplace_back("--push");
  args.insert(args.end(), {"--all", remote});
  auto urls = ZEM_TRY(run_git(folder, args));
  GitAuth auth{token, {}};
  for (std::string_view line : git_output_lines(urls))
    if (!trim_unicode(line).empty()) auth.remote_urls.emplace_back(trim_unicode(line));
  return auth;
}

std::string end_trimmed_lossy(const std::string& bytes) {
  return std::string(trim_unicode_end(utf8_lossy(bytes)));
}

}  // namespace

std::string_view git_url_blocked_pattern(std::string_view url) {
  for (std::string_view pattern : kBlockedPatterns)
    if (url.find(pattern) != std::string_view::npos) return pattern;
  return {};
}

Result<std::string> git_set_remote(const guard::ActiveWorkspaceState& state, std::string_view root,
                                   std::string_view name_text, std::string_view url_text) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "set git remote"));
  std::string name(trim_unicode(name_text)), url(trim_unicode(url_text));
  if (name.empty() || url.empty()) return fail("Remote name and URL are required");
  if (name.starts_with('-')) return fail("Invalid remote name");
  if (!url.starts_with(kHttpsScheme)) return fail(kOnlyHttps);
  if (auto pattern = git_url_blocked_pattern(url); !pattern.empty())
    return fail("Remote URL contains blocked pattern: {}", pattern);
  if (run_git(folder, {"remote", "get-url", name})) return run_git(folder, {"remote", "set-url", name, url});
  return run_git(folder, {"remote", "add", name, url});
}

Result<std::string> git_push(const guard::ActiveWorkspaceState& state, std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "push git changes"));
  return run_git(folder, {"push"});
}

Result<std::string> git_pull(const guard::ActiveWorkspaceState& state, std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "pull git changes"));
  return run_git(folder, {"pull", "--ff-only"});
}

Result<std::string> run_git_push(const guard::ActiveWorkspaceState& state, std::string_view root,
                                 const std::optional<std::string>& remote_arg,
                                 const std::optional<std::string>& branch_arg,
                                 const std::optional<std::string>& token) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "push git changes"));
  const std::string remote = trimmed_or(remote_arg, "origin");
  std::string branch;
  if (branch_arg) {
    branch = std::string(trim_unicode(*branch_arg));
  } else {
    auto current = run_git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
    branch = current ? *current : "main";
  }
  // Besides options, a refspec's "+" (force) and ":" (delete, rename) would
  // turn the push into something else than pushing that branch.
  if (remote.starts_with('-') || branch.starts_with('-') || branch.starts_with('+') ||
      branch.find(':') != std::string::npos)
    return fail("Invalid remote or branch name");
  std::optional<GitAuth> auth;
  if (has_token(token)) auth = ZEM_TRY(remote_auth(folder, remote, *token, true));
  return run_git(folder, {"push", "-u", remote, branch}, auth ? &*auth : nullptr);
}

Result<std::string> git_pull_authenticated(const guard::ActiveWorkspaceState& state, std::string_view root,
                                           const std::optional<std::string>& remote_arg,
                                           const std::optional<std::string>& branch_arg,
                                           const std::optional<std::string>& token) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "pull git changes"));
  const std::string remote = trimmed_or(remote_arg, "origin");
  if (remote.starts_with('-')) return fail("Invalid remote name");
  std::vector<std::string> args = {"pull", "--ff-only"};
  if (branch_arg) {
    std::string branch(trim_unicode(*branch_arg));
    if (branch.starts_with('-')) return fail("Invalid branch name");
    args.insert(args.end(), {remote, branch});
  }
  // Without a branch git pulls from the current branch's upstream; the token
  // still goes only to the named remote.
  std::optional<GitAuth> auth;
  if (has_token(token)) auth = ZEM_TRY(remote_auth(folder, remote, *token, false));
  return run_git(folder, args, auth ? &*auth : nullptr);
}

Result<toolenv::ToolCommandResult> git_clone(const guard::ActiveWorkspaceState& state, std::string_view parent_dir,
                                    std::string_view repo_url, std::chrono::milliseconds time_limit) {
  auto folder = ZEM_TRY(guard_workspace_path(state, parent_dir, "clone repository"));
  if (trim_unicode(repo_url).empty()) return fail("Repository URL is required");
  if (!repo_url.starts_with(kHttpsScheme)) return fail(kOnlyHttps);
  if (auto pattern = git_url_blocked_pattern(repo_url); !pattern.empty())
    return fail("Repository URL contains blocked pattern: {}", pattern);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return fail("Clone target folder not found: {}", parent_dir);
  return run_git_clone(folder, {"clone", "--depth", "1", std::string(repo_url)}, time_limit);
}

Result<toolenv::ToolCommandResult> run_git_clone(const std::filesystem::path& folder,
                                        const std::vector<std::string>& args,
                                        std::chrono::milliseconds time_limit) {
  auto git = toolenv::find_executable("git");
  if (!git) return fail("failed to start git: {}", os_error_text(ENOENT));
  SpawnOptions options = git_tool_command(*git);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = folder;
  SpawnFailure why;
  auto run = run_captured(std::move(options), time_limit, std::numeric_limits<std::size_t>::max(), &why);
  if (!run) return fail("failed to start git: {}", why.reason.empty() ? run.message() : why.reason);
  toolenv::ToolCommandResult result;
  result.sandboxed = false;
  result.stdout_text = end_trimmed_lossy(run->out);
  result.stderr_text = end_trimmed_lossy(run->err);
  if (run->timed_out) {
    result.success = false;
    result.code = -1;
    result.stderr_text += fmt::format(
        "\nCommand timed out after {}s",
        std::chrono::duration_cast<std::chrono::seconds>(time_limit).count());
  } else {
    result.code = run->status.code;
    result.success = run->status.success();
  }
  return result;
}

}  // namespace zem::workspace
