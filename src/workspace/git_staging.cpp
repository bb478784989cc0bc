/*
 * Carries out the workspace's local git actions: staging, unstaging, discarding, committing,
 * starting a repository, and creating or switching branches. Each public function first has
 * guard_git_root admit the root and runs git in the folder it answers. The per-file ones then
 * check the path, and the commit and branch ones their text, before git starts. Discarding also
 * makes sure that the path names no folder. Nothing is kept between calls.
 */
#include "workspace/git_staging.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "core/utf8.hpp"
#include "guard/workspace_guard.hpp"
#include "workspace/git_runner.hpp"

namespace zem::workspace {

namespace {

constexpr char kInvalidBranchName[] = "Invalid branch name format";
constexpr std::string_view kOriginPrefix = "remotes/origin/";

// A per-file git run: the path after "--", read literally.
std::vector<std::string> per_file_args(std::initializer_list<std::string> command, std::string_view path) {
  // --literal-pathspecs belongs to git itself, so it stands before the command. With it, a file
  // named a*.txt is staged alone rather than as a pattern that matches ab.txt too.
  std::vector<std::string> args = {"--literal-pathspecs"};
  args.insert(args.end(), command);
  args.emplace_back("--");
  args.emplace_back(path);
  return args;
}

// Runs `first`; only when it fails, `fallback`. Fails when both do, with the
// fallback's message.
Status run_git_with_fallback(const std::string& folder, const std::vector<std::string>& first,
                             const std::vector<std::string>& fallback) {
  if (run_git(folder, first)) return {};
  auto second = run_git(folder, fallback);
  if (!second) return std::move(second).error();
  return {};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

Status git_stage(const guard::ActiveWorkspaceState& state, std::string_view root, std::string_view path) {
  constexpr std::string_view kWords = "stage git file";
  auto folder = ZEM_TRY(guard_git_root(state, root, kWords));
  ZEM_CHECK(check_git_path_arg(state, root, path, kWords));
  ZEM_TRY(run_git(folder, per_file_args({"add"}, path)));
  return {};
}

Status git_unstage(const guard::ActiveWorkspaceState& state, std::string_view root, std::string_view path) {
  constexpr std::string_view kWords = "unstage git file";
  auto folder = ZEM_TRY(guard_git_root(state, root, kWords));
  ZEM_CHECK(check_git_path_arg(state, root, path, kWords));
  ZEM_TRY(run_git(folder, per_file_args({"restore", "--staged"}, path)));
  return {};
}

Status git_stage_all(const guard::ActiveWorkspaceState& state, std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "stage all git files"));
  ZEM_TRY(run_git(folder, {"add", "-A"}));
  return {};
}

Status git_unstage_all(const guard::ActiveWorkspaceState& state, std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "unstage all git files"));
  // In a repository without commits, restore --staged has no HEAD to copy from and fails; a plain
  // reset then still empties the index.
  return run_git_with_fallback(folder, {"restore", "--staged", "."}, {"reset"});
}

namespace {

// The discard throws edits away for good, so it takes one file: never ".",
// a folder on disk, or a folder git still tracks files in (a deleted one
// would be restored whole, an untracked one cleaned whole).
Status check_single_file(const std::string& folder, std::string_view root, std::string_view path) {
  auto refuse = [&] { return fail("Cannot discard {}: it is a folder, not one file", path); };
  const bool absolute = guard::is_absolute_path_text(path);
  const std::filesystem::path joined = guard::normalize_path_lexically(
      absolute ? std::string(path) : std::string(root) + "/" + std::string(path));
  // The question is whether the workspace lies under the named path, so for root /w a path
  // resolving to / is refused while /w/a passes. Both the caller's spelling of the root and the
  // checked folder are tried, as a link can make them differ.
  for (const auto& base : {guard::normalize_path_lexically(root), guard::normalize_path_lexically(folder)})
    if (guard::path_lies_under(base, joined)) return refuse();
  struct stat st;
  // lstat does not follow links, so a link to a folder counts as a single entry and passes here. A
  // path gone from disk passes too and is left to the ls-files query below.
  if (::lstat(joined.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refuse();
  // "name/" matches only a folder; anything listed means git tracks files
  // below that name.
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  auto tracked = run_git(folder, {"--literal-pathspecs", "ls-files", "-z", "--", std::string(name) + "/"});
  if (tracked && !tracked->empty()) return refuse();
  return {};
}

}  // namespace

Status git_discard_file(const guard::ActiveWorkspaceState& state, std::string_view root,
                        std::string_view path) {
  constexpr std::string_view kWords = "discard git file";
  auto folder = ZEM_TRY(guard_git_root(state, root, kWords));
  ZEM_CHECK(check_git_path_arg(state, root, path, kWords));
  // The same trimmed text goes to the folder check and to both git runs, so the name that was
  // checked is the one acted on.
  std::string_view trimmed = trim_unicode(path);
  ZEM_CHECK(check_single_file(folder, root, trimmed));
  // restore puts back the staged copy of a tracked file; it fails for an untracked one, which
  // clean then deletes. clean leaves tracked files alone, so a restore that failed for another
  // reason does not cost the file.
  return run_git_with_fallback(folder, per_file_args({"restore"}, trimmed),
                               per_file_args({"clean", "-f"}, trimmed));
}

Result<std::string> git_commit(const guard::ActiveWorkspaceState& state, std::string_view root,
                               std::string_view message) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "commit git changes"));
  std::string_view trimmed = trim_unicode(message);
  if (trimmed.empty()) return fail("Commit message is required");
  return run_git(folder, {"commit", "-m", std::string(trimmed)});
}

Result<std::string> git_init(const guard::ActiveWorkspaceState& state, std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "initialize git repo"));
  return run_git(folder, {"init"});
}

Result<std::string> git_create_branch(const guard::ActiveWorkspaceState& state, std::string_view root,
                                      std::string_view branch_name) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "create git branch"));
  std::string_view name = trim_unicode(branch_name);
  if (name.empty()) return fail("Branch name is required");
  // A leading "-" would be read as an option by git. Other names git does not allow, such as
  // x.lock, are left for git to refuse with its own message.
  if (name.starts_with('-') || contains(name, " ") || contains(name, "..") || contains(name, "~") ||
      contains(name, "^") || contains(name, ":"))
    return fail(kInvalidBranchName);
  return run_git(folder, {"checkout", "-b", std::string(name)});
}

Result<std::string> git_checkout_branch(const guard::ActiveWorkspaceState& state, std::string_view root,
                                        std::string_view branch_name) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "checkout git branch"));
  std::string_view name = trim_unicode(branch_name);
  if (name.empty()) return fail("Branch name is required");
  // Unlike in git_create_branch, "~" and "^" are let through, so a commit such as HEAD~1 can be
  // checked out.
  if (contains(name, " ") || contains(name, "..")) return fail(kInvalidBranchName);
  // Turns remotes/origin/dev into dev, so git switches to a local branch instead of detaching at
  // the remote one. It must come before the "-" test: remotes/origin/-f becomes -f and is then
  // refused.
  if (name.starts_with(kOriginPrefix)) name.remove_prefix(kOriginPrefix.size());
  if (name.starts_with('-')) return fail(kInvalidBranchName);
  // "--" makes git read the name as a branch or commit only, never as a
  // file to restore; a remote branch of that name is still set up to track.
  return run_git(folder, {"checkout", std::string(name), "--"});
}

}  // namespace zem::workspace
