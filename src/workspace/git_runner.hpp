// The git runner: every git command of the workspace runs the git executable
// through `run_git` — one process per call, started in the canonical root
// with "-C", in its own session, reading /dev/null, with terminal prompts
// off, its output captured whole.
//
// An access token reaches git only as an HTTP header held in the child's
// environment (`ZEM_GIT_AUTH`), named on the command line by
// "--config-env" and scoped to the https URLs it is meant for, so neither
// argv, the repository's configuration, other hosts nor submodules see it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/result.hpp"
#include "guard/workspace_state.hpp"

namespace zem::workspace {

inline constexpr char kGitAuthEnv[] = "ZEM_GIT_AUTH";
inline constexpr char kGitNotFound[] = "git not found. Install it (sudo apt install git) or add git to PATH.";

// A git run has no limit of its own, but a run that hangs (a dead network
// link, a prompt nobody answers) must not hold the command thread forever.
inline constexpr std::chrono::seconds kDefaultGitRunLimit{3600};

// The token for one authenticated run and the remote URLs it may be sent to.
struct GitAuth {
  std::string token;                    // as the web view sent it
  std::vector<std::string> remote_urls;  // only https ones get the header
};

// "AUTHORIZATION: basic " + base64("x-access-token:" + token trimmed), or
// nothing for a token that is blank after trimming.
std::optional<std::string> git_token_header(std::string_view token);

// The URL a token header is scoped to: the https URL without its user
// information, query or fragment; nothing for any other scheme.
std::optional<std::string> git_token_scope_url(std::string_view remote_url);

// The child of one run: argv = git, "-C", the canonical root, one
// "--config-env=http.<url>.extraheader=ZEM_GIT_AUTH" per scoped URL when a
// token is present, then `args`; the tool environment with
// GIT_TERMINAL_PROMPT=0 and, only with a header, ZEM_GIT_AUTH.
SpawnOptions build_git_command(const std::string& git_path, const std::string& canonical_root,
                               const std::vector<std::string>& args, const GitAuth* auth);

// Every git child starts from this: `build_tool_command` (the tool PATH),
// terminal prompts off, no inherited token variable, stdin /dev/null.
SpawnOptions git_tool_command(const std::string& git_path);

// A network run (push, pull, clone) that receives nothing for this long
// fails instead of holding the command thread (`git_stall_limit_secs`).
inline constexpr std::chrono::seconds kDefaultGitStallLimit{60};
std::chrono::seconds git_stall_limit();
// The process-group watch of a network run allows this much beyond the stall
// bound, so git's own time-outs (and their messages) come first.
inline constexpr std::chrono::seconds kGitStallWatchMargin{2};

// The git options that bound a stalled HTTP transfer: "-c",
// "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime={secs}".
std::vector<std::string> git_stall_args(std::chrono::seconds stall);

// The ssh command of a network run: connection and keep-alive time-outs
// within the stall bound.
std::string git_ssh_command(std::chrono::seconds stall);

// Runs git in `root` and answers its standard output (UTF-8, trailing white
// space removed), or a message: the root's guard messages, kGitNotFound,
// "git failed to start: {}", git's standard error trimmed (else its standard
// output trimmed) on a non-zero exit.
Result<std::string> run_git(std::string_view root, const std::vector<std::string>& args,
                            const GitAuth* auth = nullptr);

// run_git for a run that talks to a remote: the stall bound applies (to
// HTTP through git's low-speed options, to ssh through GIT_SSH_COMMAND when
// neither the environment nor core.sshCommand names one), and a stalled run
// fails with "The remote did not answer for {secs}s, so git stopped: {git's
// message}".
Result<std::string> run_network_git(std::string_view root, const std::vector<std::string>& args,
                                    const GitAuth* auth = nullptr);

// The path argument of the per-file commands: "{words} path is required"
// when blank; an absolute path, or one holding "..", must lie inside the
// workspace once joined to the root.
Status check_git_path_arg(const guard::ActiveWorkspaceState& state, std::string_view root,
                          std::string_view path, std::string_view action_words);

// The root a git command works in: admitted by the workspace guard under the
// command's action words; git then runs in exactly the folder that was
// checked.
Result<std::string> guard_git_root(const guard::ActiveWorkspaceState& state, std::string_view root,
                                   std::string_view action_words);

}  // namespace zem::workspace
