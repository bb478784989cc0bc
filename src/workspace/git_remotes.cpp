#include "workspace/git_remotes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "core/hex.hpp"
#include "core/settings.hpp"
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

// --- addresses of this machine and of private networks ---

bool is_private_ipv4(std::uint32_t a) {
  return (a >> 24) == 0 ||                     // 0.0.0.0/8, "this network"
         (a >> 24) == 10 ||                    // 10.0.0.0/8
         (a >> 24) == 127 ||                   // loopback
         (a & 0xFFC00000u) == 0x64400000u ||   // 100.64.0.0/10, shared address space
         (a & 0xFFFF0000u) == 0xA9FE0000u ||   // 169.254.0.0/16, link-local
         (a & 0xFFF00000u) == 0xAC100000u ||   // 172.16.0.0/12
         (a & 0xFFFF0000u) == 0xC0A80000u ||   // 192.168.0.0/16
         a >= 0xE0000000u;                     // multicast, reserved, broadcast
}

std::uint32_t ipv4_at(const unsigned char* b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

bool is_private_ipv6(const unsigned char b[16]) {
  auto zero = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (b[i] != 0) return false;
    return true;
  };
  if (zero(0, 12)) return is_private_ipv4(ipv4_at(b + 12));  // ::, ::1, ::a.b.c.d
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return is_private_ipv4(ipv4_at(b + 12));
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zero(4, 12))  // NAT64
    return is_private_ipv4(ipv4_at(b + 12));
  if (b[0] == 0x20 && b[1] == 0x02) return is_private_ipv4(ipv4_at(b + 2));  // 6to4
  return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) ||  // link-local
         (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) ||  // site-local
         (b[0] & 0xfe) == 0xfc ||                    // unique local
         b[0] == 0xff;                               // multicast
}

// Characters an authority may hold (RFC 3986): unreserved, sub-delims, ":",
// "@", "[", "]" and percent escapes.
bool is_authority_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:@[]%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool names_this_machine(std::string lower) {
  std::size_t start = 0;
  while (start <= lower.size()) {
    std::size_t end = std::min(lower.find('.', start), lower.size());
    std::string_view label = std::string_view(lower).substr(start, end - start);
    if (label == "localhost" || label == "ip6-localhost" || label == "ip6-loopback") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string_view git_url_blocked_pattern(std::string_view url) {
  for (std::string_view pattern : kBlockedPatterns)
    if (url.find(pattern) != std::string_view::npos) return pattern;
  return {};
}

Result<std::optional<std::string>> git_url_private_host(std::string_view url_text) {
  std::string_view url = trim_unicode(url_text);
  if (!url.starts_with(kHttpsScheme)) return fail(kOnlyHttps);
  std::string_view rest = url.substr(kHttpsScheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  for (unsigned char c : authority)
    if (!is_authority_char(c)) return fail(kOnlyHttps);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return fail(kOnlyHttps);
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return fail(kOnlyHttps);
  const std::optional<std::string> written(std::in_place, host);
  // A git server of the user's own network can be let through by name.
  const auto allowed = app_settings().list("git_allowed_private_hosts", {});
  auto allowed_host = [&](std::string_view h) {
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const std::string& a) { return iequals_ascii(trim_unicode(a), h); });
  };

  if (host.front() == '[') {
    std::string inside(host.substr(1, host.size() - 2));
    if (inside.empty() || inside.front() == 'v' || inside.front() == 'V') return written;  // IPvFuture
    inside = inside.substr(0, inside.find('%'));  // a zone id
    unsigned char bytes[16];
    if (::inet_pton(AF_INET6, inside.c_str(), bytes) != 1) return fail(kOnlyHttps);
    if (allowed_host(inside)) return std::optional<std::string>();
    return is_private_ipv6(bytes) ? written : std::optional<std::string>();
  }
  auto decoded = percent_decode_strict(host);
  if (!decoded || decoded->find('\0') != std::string::npos) return fail(kOnlyHttps);
  std::string name = to_lower_ascii(*decoded);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return written;
  if (allowed_host(name)) return std::optional<std::string>();
  if (names_this_machine(name)) return written;
  // Every spelling the resolver takes for an IPv4 address: 127.1,
  // 0x7f.0.0.1, 0177.0.0.1, 2130706433.
  in_addr v4{};
  if (::inet_aton(name.c_str(), &v4) != 0) return is_private_ipv4(ntohl(v4.s_addr)) ? written : std::optional<std::string>();
  return std::optional<std::string>();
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
  if (auto host = ZEM_TRY(git_url_private_host(url)))
    return fail("Remote URL contains blocked pattern: {}", *host);
  if (run_git(folder, {"remote", "get-url", name})) return run_git(folder, {"remote", "set-url", name, url});
  return run_git(folder, {"remote", "add", name, url});
}

Result<std::string> git_push(const guard::ActiveWorkspaceState& state, std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "push git changes"));
  return run_network_git(folder, {"push"});
}

Result<std::string> git_pull(const guard::ActiveWorkspaceState& state, std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "pull git changes"));
  return run_network_git(folder, {"pull", "--ff-only"});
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
  // turn the push into something else than pushing that branch; a ":" in
  // the remote makes it a URL that no remote check has seen.
  if (remote.starts_with('-') || remote.find(':') != std::string::npos || branch.starts_with('-') ||
      branch.starts_with('+') || branch.find(':') != std::string::npos)
    return fail("Invalid remote or branch name");
  std::optional<GitAuth> auth;
  if (has_token(token)) auth = ZEM_TRY(remote_auth(folder, remote, *token, true));
  return run_network_git(folder, {"push", "-u", remote, branch}, auth ? &*auth : nullptr);
}

Result<std::string> git_pull_authenticated(const guard::ActiveWorkspaceState& state, std::string_view root,
                                           const std::optional<std::string>& remote_arg,
                                           const std::optional<std::string>& branch_arg,
                                           const std::optional<std::string>& token) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "pull git changes"));
  const std::string remote = trimmed_or(remote_arg, "origin");
  // A ":" makes the remote a URL that no remote check has seen.
  if (remote.starts_with('-') || remote.find(':') != std::string::npos)
    return fail("Invalid remote name");
  std::vector<std::string> args = {"pull", "--ff-only"};
  if (branch_arg) {
    std::string branch(trim_unicode(*branch_arg));
    // As for push: "+main:other" would force-move another local branch and
    // "main:new" create one; the command pulls into the current branch only.
    if (branch.starts_with('-') || branch.starts_with('+') || branch.find(':') != std::string::npos)
      return fail("Invalid branch name");
    args.insert(args.end(), {remote, branch});
  }
  // Without a branch git pulls from the current branch's upstream; the token
  // still goes only to the named remote.
  std::optional<GitAuth> auth;
  if (has_token(token)) auth = ZEM_TRY(remote_auth(folder, remote, *token, false));
  return run_network_git(folder, args, auth ? &*auth : nullptr);
}

Result<toolenv::ToolCommandResult> git_clone(const guard::ActiveWorkspaceState& state, std::string_view parent_dir,
                                    std::string_view repo_url, std::chrono::milliseconds time_limit) {
  auto folder = ZEM_TRY(guard_workspace_path(state, parent_dir, "clone repository"));
  if (trim_unicode(repo_url).empty()) return fail("Repository URL is required");
  if (!repo_url.starts_with(kHttpsScheme)) return fail(kOnlyHttps);
  if (auto pattern = git_url_blocked_pattern(repo_url); !pattern.empty())
    return fail("Repository URL contains blocked pattern: {}", pattern);
  if (auto host = ZEM_TRY(git_url_private_host(repo_url)))
    return fail("Repository URL contains blocked pattern: {}", *host);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return fail("Clone target folder not found: {}", parent_dir);
  std::vector<std::string> args = git_stall_args(git_stall_limit());
  args.insert(args.end(), {"clone", "--depth", "1", std::string(repo_url)});
  return run_git_clone(folder, args, time_limit);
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
  const auto stall = git_stall_limit();
  auto run = run_captured_watched(std::move(options), time_limit, stall + kGitStallWatchMargin,
                                  std::numeric_limits<std::size_t>::max(), &why);
  if (!run) return fail("failed to start git: {}", why.reason.empty() ? run.message() : why.reason);
  toolenv::ToolCommandResult result;
  result.sandboxed = false;
  result.stdout_text = end_trimmed_lossy(run->out);
  result.stderr_text = end_trimmed_lossy(run->err);
  if (run->stalled) {
    result.success = false;
    result.code = -1;
    result.stderr_text += fmt::format("\nThe remote did not answer for {}s, so git stopped", stall.count());
  } else if (run->timed_out) {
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
