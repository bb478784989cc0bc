/*
 * Builds git child processes, runs them and turns each outcome into git's output or an error
 * message. run_git and run_network_git both check the root, locate the executable and hand over to
 * run_git_in, the network one with a stall bound. run_git_in takes argv and environment from
 * build_git_command, which starts from git_tool_command, slips the stall options in front of the
 * caller's arguments, runs the child and sorts the result. Callers use the two guard helpers at
 * the end to vet a path or root before a run.
 */
#include "workspace/git_runner.hpp"

#include <algorithm>
#include <limits>

#include "core/base64.hpp"
#include "core/settings.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"
#include "guard/workspace_guard.hpp"

namespace zem::workspace {

namespace {

// Replaces, adds (a value) or removes (nullopt) one NAME=value entry.
void set_env_entry(std::vector<std::string>& env, std::string_view name,
                   const std::optional<std::string>& value) {
  // The "=" test keeps longer names apart: for GIT_SSH, the entry GIT_SSH_COMMAND=x shares seven
  // characters but has "_" next, so it stays. Erasing before adding leaves a single entry for the
  // name.
  std::erase_if(env, [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  });
  if (value) env.push_back(std::string(name) + "=" + *value);
}

bool starts_with_ascii_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

std::chrono::seconds git_run_limit() {
  auto secs = app_settings().integer("git_time_limit_secs", kDefaultGitRunLimit.count());
  return secs > 0 ? std::chrono::seconds(secs) : kDefaultGitRunLimit;
}

std::string trimmed_lossy(const std::string& bytes) {
  return std::string(trim_unicode(utf8_lossy(bytes)));
}

}  // namespace

std::optional<std::string> git_token_header(std::string_view token) {
  std::string_view trimmed = trim_unicode(token);
  if (trimmed.empty()) return std::nullopt;
  return "AUTHORIZATION: basic " + base64_encode("x-access-token:" + std::string(trimmed));
}

// After the scheme, u@host:8443/a.git?x=1 is cut at the first slash; the authority loses its user
// part and the path its query, leaving host:8443/a.git. The scheme comes back in lower case
// however the remote spelled it.
std::optional<std::string> git_token_scope_url(std::string_view remote_url) {
  std::string_view url = trim_unicode(remote_url);
  constexpr std::string_view kScheme = "https://";
  if (!starts_with_ascii_icase(url, kScheme)) return std::nullopt;
  // A configuration key cannot hold blanks or control characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // Since the authority was cut off first, an "@" in the path is not taken for user information.
  // Searching from the right also drops a password that itself holds an "@".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(kScheme) + std::string(authority) + std::string(path);
}

SpawnOptions git_tool_command(const std::string& git_path) {
  SpawnOptions options = toolenv::build_tool_command(git_path);
  set_env_entry(options.env, "GIT_TERMINAL_PROMPT", "0");
  // This must come before build_git_command sets the variable again, which it does when a header
  // applies to the run.
  set_env_entry(options.env, kGitAuthEnv, std::nullopt);
  options.stdin_mode = StdinMode::kNull;
  return options;
}

SpawnOptions build_git_command(const std::string& git_path, const std::string& canonical_root,
                               const std::vector<std::string>& args, const GitAuth* auth) {
  SpawnOptions options = git_tool_command(git_path);
  options.argv.insert(options.argv.end(), {"-C", canonical_root});
  if (auth) {
    if (auto header = git_token_header(auth->token)) {
      bool scoped = false;
      for (const auto& url : auth->remote_urls) {
        if (auto scope = git_token_scope_url(url)) {
          options.argv.push_back("--config-env=http." + *scope + ".extraheader=" + kGitAuthEnv);
          scoped = true;
        }
      }
      // With a token but no https URL, for example an ssh remote, neither the option nor the
      // variable is set and git runs without the token.
      if (scoped) set_env_entry(options.env, kGitAuthEnv, *header);
    }
  }
  // The caller's arguments go last, since -C and --config-env are options of git itself and must
  // precede the subcommand. run_git_in also relies on them being the tail of argv.
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

namespace {

// What git, curl and ssh say when a remote stopped sending.
bool reports_stall(std::string_view message) {
  for (std::string_view sign : {"Operation too slow", "curl 28", "Connection timed out",
                                "Timeout, server", "timed out during banner exchange"})
    if (message.find(sign) != std::string_view::npos) return true;
  return false;
}

bool env_has(const std::vector<std::string>& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  });
}

Result<std::string> run_git_in(const std::filesystem::path& folder, const std::string& git,
                               const std::vector<std::string>& args, const GitAuth* auth,
                               std::optional<std::chrono::seconds> stall) {
  const auto limit = git_run_limit();
  SpawnOptions options = build_git_command(git, folder.native(), args, auth);
  if (stall) {
    // Before the subcommand, so the bound holds for this run only and is
    // never written into the repository's configuration.
    auto at = options.argv.end() - static_cast<std::ptrdiff_t>(args.size());
    // For args push, origin the iterator points at push. argv must not change before the insert,
    // or the iterator may no longer be valid.
    auto bound = git_stall_args(*stall);
    options.argv.insert(at, bound.begin(), bound.end());
    // ssh gets the same bound, unless the user chose an ssh command.
    bool own_ssh = env_has(options.env, "GIT_SSH_COMMAND") || env_has(options.env, "GIT_SSH");
    if (!own_ssh) {
      // GIT_SSH_COMMAND overrides core.sshCommand in git, so setting it unasked would replace the
      // user's choice. The query runs in the same folder to take in the repository's own settings;
      // a missing key makes it exit non-zero, which counts as no choice.
      SpawnOptions query = git_tool_command(git);
      query.argv.insert(query.argv.end(), {"-C", folder.native(), "config", "--get", "core.sshCommand"});
      auto configured = run_captured(std::move(query), std::chrono::seconds(30), 1 << 16);
      own_ssh = configured && configured->status.success() &&
                !trim_unicode(utf8_lossy(configured->out)).empty();
    }
    if (!own_ssh) set_env_entry(options.env, "GIT_SSH_COMMAND", git_ssh_command(*stall));
  }
  SpawnFailure why;
  constexpr auto kUnbounded = std::numeric_limits<std::size_t>::max();
  // git's own bounds come first; the watch catches what they miss (a TLS
  // handshake that never ends is no transfer to git's low-speed check).
  auto run = stall ? run_captured_watched(std::move(options), limit, *stall + kGitStallWatchMargin, kUnbounded, &why)
                   : run_captured(std::move(options), limit, kUnbounded, &why);
  if (!run) return fail("git failed to start: {}", why.reason.empty() ? run.message() : why.reason);
  // Git writes some refusals to standard output, such as a commit with nothing to commit, so that
  // text stands in when standard error is blank.
  std::string message = trimmed_lossy(run->err);
  if (message.empty()) message = trimmed_lossy(run->out);
  auto stalled = [&] {
    return fail("The remote did not answer for {}s, so git stopped{}{}", stall->count(),
                message.empty() ? "" : ": ", message);
  };
  if (run->stalled) return stalled();
  if (run->timed_out) return fail("git did not finish within {}s and was stopped", limit.count());
  // Leading blanks are kept because they carry meaning in some git output, such as the short
  // status columns.
  if (run->status.success()) return std::string(trim_unicode_end(utf8_lossy(run->out)));
  // Here git gave up by itself before the watch fired, so its wording is what tells a stall from
  // other failures.
  if (stall && reports_stall(message)) return stalled();
  return Error(std::move(message));
}

}  // namespace

std::chrono::seconds git_stall_limit() {
  auto secs = app_settings().integer("git_stall_limit_secs", kDefaultGitStallLimit.count());
  return secs > 0 ? std::chrono::seconds(secs) : kDefaultGitStallLimit;
}

std::vector<std::string> git_stall_args(std::chrono::seconds stall) {
  return {"-c", "http.lowSpeedLimit=1", "-c", fmt::format("http.lowSpeedTime={}", stall.count())};
}

std::string git_ssh_command(std::chrono::seconds stall) {
  // Three unanswered probes end the connection, so a bound of 60 gives an interval of 20, and 3
  // times 20 is 60 again. A bound of 2 would divide to 0, which switches ssh's probes off, hence
  // the minimum of 1.
  const auto interval = std::max<std::int64_t>(1, stall.count() / 3);
  return fmt::format("ssh -o ConnectTimeout={} -o ServerAliveInterval={} -o ServerAliveCountMax=3",
                     stall.count(), interval);
}

Result<std::string> run_git(std::string_view root, const std::vector<std::string>& args,
                            const GitAuth* auth) {
  auto folder = ZEM_TRY(guard::guard_command_root(root));
  auto git = toolenv::find_executable("git");
  if (!git) return fail(kGitNotFound);
  return run_git_in(folder, *git, args, auth, std::nullopt);
}

Result<std::string> run_network_git(std::string_view root, const std::vector<std::string>& args,
                                    const GitAuth* auth) {
  auto folder = ZEM_TRY(guard::guard_command_root(root));
  auto git = toolenv::find_executable("git");
  if (!git) return fail(kGitNotFound);
  return run_git_in(folder, *git, args, auth, git_stall_limit());
}

Status check_git_path_arg(const guard::ActiveWorkspaceState& state, std::string_view root,
                          std::string_view path, std::string_view action_words) {
  std::string_view trimmed = trim_unicode(path);
  if (trimmed.empty()) return fail("{} path is required", action_words);
  // A relative path without ".." cannot climb out by its text, so it skips the guard. The dots are
  // looked for anywhere, so a name like a..b is guarded too.
  if (!guard::is_absolute_path_text(trimmed) && trimmed.find("..") == std::string_view::npos) return {};
  std::filesystem::path joined = std::filesystem::path(std::string(root)) / std::string(trimmed);
  ZEM_TRY(guard_workspace_path(state, joined.native(), action_words));
  return {};
}

Result<std::string> guard_git_root(const guard::ActiveWorkspaceState& state, std::string_view root,
                                   std::string_view action_words) {
  auto resolved = ZEM_TRY(guard_workspace_path(state, root, action_words));
  return resolved.native();
}

}  // namespace zem::workspace
