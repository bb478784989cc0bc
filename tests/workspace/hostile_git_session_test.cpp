// Hostile git-command calls through the harness session, each table ending
// with a quick call that must still be answered promptly.
#include <gtest/gtest.h>

#include "git_fixtures.hpp"
#include "support/hostile_session.hpp"

namespace zem::test {
namespace hostile_git_session_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a real git repository on disk, sends a list of JSON commands to the harness in one
// session, and checks each answer by its request id. The refusal tests then look at the repository
// itself, because a command that reports an error could still have moved a branch, made a commit
// or thrown away an edit. Tables pair an input with the exact error expected, and an empty error
// or blocked host marks an input that must be accepted. The accepted rows show that the command
// works at all, so a refusal is not just a command that always fails.
class HostileGitSession : public GitTest {
 protected:
  // Puts the workspace request ahead of the caller's calls, under the id "root", so test ids must
  // differ from it. The environment is taken by value because the git variables are added to it
  // here.
  SessionRun run(std::vector<Json> calls, std::map<std::string, std::string> env = {}) {
    std::vector<Json> all = {request("root", "set_active_workspace_path", {{"path", ws().native()}})};
    // The calls follow in table order, so a test can rely on an earlier row having been sent
    // before a later one.
    all.insert(all.end(), calls.begin(), calls.end());
    // The harness's git sees the same private configuration as the fixtures.
    for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "GIT_CEILING_DIRECTORIES"})
      env.emplace(name, std::getenv(name));
    // emplace leaves a name the caller already set as it is, so a test can override these
    // variables. The three must be set in this process, since a std::string cannot be built from a
    // null getenv result.
    return run_session(all, top_ / "env", env, 60s, {}, 1);
  }
  // Resolves a name to its commit id without the trailing newline, so ids taken before and after a
  // session compare as plain strings.
  std::string rev(const fs::path& repo, const std::string& name) {
    return trimmed(git_ok(repo, {"rev-parse", name}));
  }
};

// The discard throws edits away for good: it takes one file, never "." or
// a folder (on disk, or one git still tracks files in).
TEST_F(HostileGitSession, DiscardTakesOneFileNeverAFolder) {
  fs::path repo = make_repo();
  write_file(repo / "dir/b.txt", "b\n");
  write_file(repo / "gone/c.txt", "c\n");
  // Both folders are committed first, so the later edits and the removal are unstaged differences
  // that a discard over a folder would undo.
  git_ok(repo, {"add", "."});
  git_ok(repo, {"commit", "-q", "-m", "more"});
  write_file(repo / "README.md", "edited\n");
  write_file(repo / "dir/b.txt", "edited b\n");
  write_file(repo / "new/untracked.txt", "mine\n");
  write_file(repo / "u.txt", "untracked\n");
  // The folder leaves the disk but gone/c.txt stays in the index. A check that looked only at the
  // file system would take "gone" for a missing file and let git restore the whole folder.
  fs::remove_all(repo / "gone");
  const std::string folder_error = ": it is a folder, not one file";
  // The error quotes the path after outer spaces are dropped, so " . " is reported as ".", while
  // "./" and "dir/" keep their slash. A path that is neither on disk nor tracked, such as
  // missing.txt, is accepted.
  struct Case {
    std::string path;
    std::string error;  // "" accepted
  } cases[] = {
      {".", "Cannot discard ." + folder_error},
      {" . ", "Cannot discard ." + folder_error},
      {"./", "Cannot discard ./" + folder_error},
      {"dir", "Cannot discard dir" + folder_error},
      {"dir/", "Cannot discard dir/" + folder_error},
      {"dir/..", "Cannot discard dir/.." + folder_error},
      {"new", "Cannot discard new" + folder_error},
      {"gone", "Cannot discard gone" + folder_error},
      {repo.native(), "Cannot discard " + repo.native() + folder_error},
      {"README.md", ""},
      {"u.txt", ""},
      {"missing.txt", ""},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    calls.push_back(request(i, "git_discard_file", {{"root", repo.native()}, {"path", cases[i].path}}));
  auto session = run(calls);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].error.empty()) EXPECT_TRUE(session.ok(i)) << cases[i].path << ": " << session.error(i);
    else EXPECT_EQ(session.error(i), cases[i].error) << cases[i].path;
  }
  EXPECT_TRUE(session.still_answers()) << session.raw.out;
  // The three accepted rows act on single files: the tracked one returns to its committed text and
  // the untracked one is deleted.
  EXPECT_EQ(read_file(repo / "README.md"), "hello\n");
  EXPECT_FALSE(fs::exists(repo / "u.txt"));
  // These are the edits a folder discard would have destroyed. The folder "gone" must also stay
  // absent, since its return would mean that git had restored it.
  EXPECT_EQ(read_file(repo / "dir/b.txt"), "edited b\n");
  EXPECT_EQ(read_file(repo / "new/untracked.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(repo / "gone"));
}

// A pull brings the named branch into the current one; a refspec in its
// place would force-move or create other local branches, and a URL in place
// of the remote would fetch from an address nothing has checked.
TEST_F(HostileGitSession, PullRefusesRefspecsAndUrls) {
  fs::path origin = top_ / "srv/origin.git";
  fs::create_directories(origin);
  git_ok(origin, {"init", "-q", "--bare"});
  fs::path repo = make_repo();
  git_ok(repo, {"remote", "add", "origin", origin.native()});
  git_ok(repo, {"push", "-q", "origin", "main"});
  // keepme stays at the first commit while origin's main moves one ahead, so a refspec that wrote
  // to keepme would visibly change its id.
  git_ok(repo, {"branch", "keepme"});
  commit_file(repo, "later.txt", "later\n", "later");
  git_ok(repo, {"push", "-q", "origin", "main"});
  // Local main steps back one commit and loses later.txt, which leaves the accepted pull something
  // to bring in.
  git_ok(repo, {"reset", "-q", "--hard", "HEAD~1"});
  const std::string keepme = rev(repo, "keepme");
  // The branch rows cover a forced refspec, a plain one, a leading space before the plus sign and
  // an empty source. The remote rows try a URL and a path with a colon where a configured name
  // belongs.
  struct Case {
    std::string remote, branch, error;  // "" accepted
  } cases[] = {
      {"origin", "+main:keepme", "Invalid branch name"},
      {"origin", "main:newbranch", "Invalid branch name"},
      {"origin", " +main", "Invalid branch name"},
      {"origin", ":main", "Invalid branch name"},
      {"https://example.com/r.git", "main", "Invalid remote name"},
      {origin.native() + ":x", "main", "Invalid remote name"},
      {"origin", "main", ""},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    calls.push_back(request(i, "git_pull_authenticated",
                            {{"root", repo.native()}, {"remote", cases[i].remote}, {"branch", cases[i].branch}}));
  auto session = run(calls);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].error.empty()) EXPECT_TRUE(session.ok(i)) << cases[i].branch << ": " << session.error(i);
    else EXPECT_EQ(session.error(i), cases[i].error) << cases[i].remote << " " << cases[i].branch;
  }
  EXPECT_TRUE(session.still_answers());
  EXPECT_EQ(rev(repo, "keepme"), keepme);
  // git_ok is for commands that must succeed; here failure is the expected result, so the exit
  // code is read directly.
  EXPECT_NE(run_real_git(repo, {"rev-parse", "--verify", "-q", "newbranch"}).exit_code, 0);
  // The file can only be back if the last row really pulled, which also shows that the refused
  // rows before it did not block a valid call.
  EXPECT_TRUE(fs::exists(repo / "later.txt"));
}

// exec takes C strings: a NUL would cut the argument, and the shortened
// call would run and be reported as what was asked.
TEST_F(HostileGitSession, ArgumentsHoldingNulNeverReachAChild) {
  fs::path repo = make_repo();
  write_file(repo / "a.txt", "a\n");
  // With a file staged, a commit cut to the message "safe" would succeed and move HEAD, so the
  // check on HEAD below has something to catch.
  git_ok(repo, {"add", "a.txt"});
  // The length is given because a constructor reading a C string would stop at the NUL and add
  // nothing to the arguments.
  const std::string nul("\0", 1);
  const std::string head = rev(repo, "HEAD");
  // Each text before the NUL is usable by itself: "feature" is a valid new branch, "main" exists
  // and "-1" is a log option. run_tool_command appears in both its forms, and the second repeats
  // the command in its error with the NUL still inside.
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"git_commit", {{"root", repo.native()}, {"message", "safe" + nul + "hidden"}},
       "git failed to start: Invalid argument (os error 22)"},
      {"git_create_branch", {{"root", repo.native()}, {"branchName", "feature" + nul + "x"}},
       "git failed to start: Invalid argument (os error 22)"},
      {"git_checkout_branch", {{"root", repo.native()}, {"branchName", "main" + nul + "x"}},
       "git failed to start: Invalid argument (os error 22)"},
      {"git_stage", {{"root", repo.native()}, {"path", "a.txt" + nul + "b"}},
       "git failed to start: Invalid argument (os error 22)"},
      {"run_tool_command", {{"root", repo.native()}, {"tool", "git"}, {"args", {"log", "-1" + nul + "x"}}},
       "Failed to run git: Invalid argument (os error 22)"},
      {"run_tool_command", {{"cwd", repo.native()}, {"command", "echo one" + nul + "two"}},
       "Failed to run echo one" + nul + "two: Invalid argument (os error 22)"},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(cases); ++i) calls.push_back(request(i, cases[i].cmd, cases[i].args));
  auto session = run(calls);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(session.error(i), cases[i].error) << cases[i].cmd;
  EXPECT_TRUE(session.still_answers());
  EXPECT_EQ(rev(repo, "HEAD"), head) << "nothing was committed";
  // Looks for the shortened name, the one a cut argument would have created.
  EXPECT_NE(run_real_git(repo, {"rev-parse", "--verify", "-q", "feature"}).exit_code, 0);
}

// A remote that accepts and never answers fails within the stall bound
// (short here), and the command thread is free again at once.
TEST_F(HostileGitSession, ADeadRemoteFailsWithinTheStallBound) {
  // Listeners that never accept: remote hosts that never answer.
  StalledListener http, ssh, tls;
  fs::path repo = make_repo();
  const std::string dead_http = "http://127.0.0.1:" + std::to_string(http.port()) + "/r.git";
  git_ok(repo, {"remote", "add", "origin", dead_http});
  git_ok(repo, {"remote", "add", "sshdead", "ssh://git@127.0.0.1:" + std::to_string(ssh.port()) + "/r.git"});
  // A TLS handshake that never ends is no transfer to git's own check.
  git_ok(repo, {"remote", "add", "tlsdead", "https://127.0.0.1:" + std::to_string(tls.port()) + "/r.git"});
  // git_pull and git_push are sent with no remote or branch, so the upstream of main is written by
  // hand; no fetch could set it up from a host that never answers.
  git_ok(repo, {"config", "branch.main.remote", "origin"});
  git_ok(repo, {"config", "branch.main.merge", "refs/heads/main"});
  // The "1s" matches the stall limit passed to run below. Only the start of the message is
  // compared, so what follows it may differ between commands.
  const std::string stalled = "The remote did not answer for 1s, so git stopped";
  std::vector<Json> calls = {
      request("pull", "git_pull", {{"root", repo.native()}}),
      request("push", "git_push", {{"root", repo.native()}}),
      request("pull-auth", "git_pull_authenticated",
              {{"root", repo.native()}, {"remote", "origin"}, {"branch", "main"}, {"token", "t0ken"}}),
      request("push-ssh", "git_push_authenticated",
              {{"root", repo.native()}, {"remote", "sshdead"}, {"branch", "main"}}),
      request("pull-tls", "git_pull_authenticated",
              {{"root", repo.native()}, {"remote", "tlsdead"}, {"branch", "main"}, {"token", "t0ken"}}),
  };
  const auto start = std::chrono::steady_clock::now();
  // The overall limit is set far above the stall limit, so the expected message can be told apart
  // from a command that ran until its total time was used up.
  auto session = run(calls, {{"ZEMORA_GIT_STALL_LIMIT_SECS", "1"}, {"ZEMORA_GIT_TIME_LIMIT_SECS", "30"}});
  for (const char* id : {"pull", "push", "pull-auth", "push-ssh", "pull-tls"})
    EXPECT_TRUE(session.error(id).starts_with(stalled)) << id << ": " << session.error(id);
  EXPECT_TRUE(session.still_answers());
  // Five stalls of one second need about 5 s even one after another, so 35 s leaves room for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 35s);
}

// Loopback, link-local and private addresses are refused in every spelling
// the resolver takes, by both commands that take an address (spellings the
// literal pattern list already names keep its message).
TEST_F(HostileGitSession, PrivateAddressesAreRefusedInEverySpelling) {
  fs::path repo = make_repo();
  struct Case {
    std::string url, blocked;  // "" accepted by git_set_remote
  } cases[] = {
      {"https://LOCALHOST/r.git", "LOCALHOST"},
      {"https://LocalHost:8443/r.git", "LocalHost"},
      {"https://LOCALHOST./r.git", "LOCALHOST."},
      {"https://git.LocalHost/r.git", "git.LocalHost"},
      {"https://IP6-LOCALHOST/r.git", "IP6-LOCALHOST"},
      {"https://127.0.0.2/r.git", "127.0.0.2"},
      {"https://127.1/r.git", "127.1"},
      {"https://2130706433/r.git", "2130706433"},
      {"https://0x7f.1/r.git", "0x7f.1"},
      {"https://0177.0.0.1/r.git", "0177.0.0.1"},
      {"https://0/r.git", "0"},
      {"https://[::ffff:7f00:1]/r.git", "[::ffff:7f00:1]"},
      {"https://[::ffff:127.0.0.9]/r.git", "[::ffff:127.0.0.9]"},
      {"https://[0:0:0:0:0:0:0:1]/r.git", "[0:0:0:0:0:0:0:1]"},
      {"https://[::]/r.git", "[::]"},
      {"https://[fe80::2%25eth0]/r.git", "[fe80::2%25eth0]"},
      {"https://[fd12:3456::2]/r.git", "[fd12:3456::2]"},
      {"https://10.1.2.3/r.git", "10.1.2.3"},
      {"https://172.16.0.9/r.git", "172.16.0.9"},
      {"https://192.168.1.10/r.git", "192.168.1.10"},
      {"https://169.254.169.254/latest/", "169.254.169.254"},
      {"https://100.64.0.1/r.git", "100.64.0.1"},
      {"https://example.com@127.1/r.git", "127.1"},
      {"https://user:pw@0x7f000001:443/r.git", "0x7f000001"},
      {"https://%6c%6fcalhost/r.git", "%6c%6fcalhost"},
      {"https://example.com/r.git", ""},
      {"https://93.184.216.34/r.git", ""},
      {"https://172.32.0.1/r.git", ""},
      {"https://[2001:db8::2]/r.git", ""},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    calls.push_back(request("remote-" + std::to_string(i), "git_set_remote",
                            {{"root", repo.native()}, {"name", "r" + std::to_string(i)}, {"url", cases[i].url}}));
    // Only refused addresses are also cloned; cloning an accepted one would make the test depend
    // on the network.
    if (!cases[i].blocked.empty())
      calls.push_back(request("clone-" + std::to_string(i), "git_clone",
                              {{"parentDir", ws().native()}, {"repoUrl", cases[i].url}}));
  }
  // A URL with a space in its host, and one with an unclosed bracket, have no host to judge, so
  // they get the general URL error and not a blocked pattern.
  calls.push_back(request("spaces", "git_set_remote",
                          {{"root", repo.native()}, {"name", "bad"}, {"url", "https://exa mple.com/r.git"}}));
  calls.push_back(request("bracket", "git_clone", {{"parentDir", ws().native()}, {"repoUrl", "https://[fe80::2/x"}}));
  auto session = run(calls);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    if (cases[i].blocked.empty()) {
      EXPECT_TRUE(session.ok("remote-" + n)) << cases[i].url << ": " << session.error("remote-" + n);
      continue;
    }
    EXPECT_EQ(session.error("remote-" + n), "Remote URL contains blocked pattern: " + cases[i].blocked) << cases[i].url;
    EXPECT_EQ(session.error("clone-" + n), "Repository URL contains blocked pattern: " + cases[i].blocked)
        << cases[i].url;
  }
  EXPECT_EQ(session.error("spaces"), "Only HTTPS git URLs are allowed");
  EXPECT_EQ(session.error("bracket"), "Only HTTPS git URLs are allowed");
  EXPECT_TRUE(session.still_answers());
  // The four accepted rows each add a remote under their own name, so a count of four shows that
  // no refused URL was stored.
  EXPECT_EQ(test::split_lines(git_ok(repo, {"remote"})).size(), 4u);
}

}  // namespace
}  // namespace hostile_git_session_test
}  // namespace zem::test
