#include "workspace/git_runner.hpp"

#include <algorithm>

#include "git_fixtures.hpp"

namespace zem {
namespace git_runner_test {
using namespace zem::workspace;
namespace {

namespace fs = std::filesystem;
using test::git_ok;
using test::write_file;

bool has_entry(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

bool any_entry_starts_with(const std::vector<std::string>& list, const std::string& prefix) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return e.starts_with(prefix); });
}

TEST(GitTokenHeader, BlankTokensAreNoTokenAndBlanksAroundAreTrimmed) {
  EXPECT_FALSE(git_token_header(""));
  EXPECT_FALSE(git_token_header(" \t\n\u3000 "));
  EXPECT_EQ(git_token_header("ghp_abc"), "AUTHORIZATION: basic eC1hY2Nlc3MtdG9rZW46Z2hwX2FiYw==");
  EXPECT_EQ(git_token_header("  ghp_abc \n"), git_token_header("ghp_abc"));
}

TEST(GitTokenScope, OnlyHttpsUrlsWithoutTheirCredentials) {
  struct Case {
    const char* url;
    std::optional<std::string> scope;
  } cases[] = {
      {"https://example.com/org/repo.git", "https://example.com/org/repo.git"},
      {" https://example.com:8443/repo.git\n", "https://example.com:8443/repo.git"},
      {"https://user:secret@example.com/repo.git", "https://example.com/repo.git"},
      {"https://a@b@example.com/repo.git?x=1#frag", "https://example.com/repo.git"},
      {"HTTPS://Example.com/Repo", "https://Example.com/Repo"},
      {"https://example.com", "https://example.com"},
      {"http://example.com/repo.git", std::nullopt},
      {"git@example.com:org/repo.git", std::nullopt},
      {"ssh://example.com/repo.git", std::nullopt},
      {"file:///srv/repo.git", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@/repo", std::nullopt},
      {"https://example.com/a b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(git_token_scope_url(c.url), c.scope) << c.url;
}

TEST(GitCommand, TheTokenTravelsOnlyInTheChildsEnvironment) {
  ::setenv(kGitAuthEnv, "stale", 1);  // never handed on from the app itself
  auto plain = build_git_command("/usr/bin/git", "/w", {"push"}, nullptr);
  EXPECT_EQ(plain.argv, (std::vector<std::string>{"/usr/bin/git", "-C", "/w", "push"}));
  EXPECT_TRUE(has_entry(plain.env, "GIT_TERMINAL_PROMPT=0"));
  EXPECT_FALSE(any_entry_starts_with(plain.env, "ZEM_GIT_AUTH="));
  EXPECT_EQ(plain.stdin_mode, StdinMode::kNull);

  GitAuth auth{" ghp_abc ", {"https://me:old@example.com/org/repo.git", "http://mirror.example/repo.git",
                             "https://backup.example/repo.git"}};
  auto with_token = build_git_command("/usr/bin/git", "/w", {"push", "-u", "origin", "main"}, &auth);
  EXPECT_EQ(with_token.argv,
            (std::vector<std::string>{"/usr/bin/git", "-C", "/w",
                                      "--config-env=http.https://example.com/org/repo.git.extraheader=ZEM_GIT_AUTH",
                                      "--config-env=http.https://backup.example/repo.git.extraheader=ZEM_GIT_AUTH",
                                      "push", "-u", "origin", "main"}));
  EXPECT_TRUE(has_entry(with_token.env, "ZEM_GIT_AUTH=AUTHORIZATION: basic eC1hY2Nlc3MtdG9rZW46Z2hwX2FiYw=="));
  for (const auto& arg : with_token.argv) EXPECT_EQ(arg.find("ghp_abc"), std::string::npos) << arg;

  // A blank token, or a remote without an https URL, gets no header at all.
  for (GitAuth none : {GitAuth{"  ", {"https://example.com/r.git"}}, GitAuth{"ghp_abc", {"http://h/r.git"}},
                       GitAuth{"ghp_abc", {}}}) {
    auto cmd = build_git_command("/usr/bin/git", "/w", {"push"}, &none);
    EXPECT_EQ(cmd.argv, plain.argv);
    EXPECT_FALSE(any_entry_starts_with(cmd.env, "ZEM_GIT_AUTH="));
  }
  ::unsetenv(kGitAuthEnv);
}

class GitRunnerTest : public test::GitTest {};

TEST_F(GitRunnerTest, AnswersOutputTrimmedAtTheEndOnlyAndFailuresWithGitsOwnText) {
  fs::path repo = make_repo(ws());
  write_file(repo / "README.md", "changed\n");
  auto status = run_git(repo.native(), {"status", "--porcelain"});
  ASSERT_TRUE(status) << status.message();
  EXPECT_EQ(*status, " M README.md");

  // A failure with an empty standard error answers its standard output.
  auto diff = run_git(repo.native(), {"diff", "--exit-code"});
  ASSERT_FALSE(diff);
  EXPECT_TRUE(diff.message().starts_with("diff --git a/README.md b/README.md")) << diff.message();
  EXPECT_TRUE(diff.message().ends_with("+changed"));
  auto quiet = run_git(repo.native(), {"diff", "--quiet"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.message(), "");

  auto bad = run_git(repo.native(), {"rev-parse", "--verify", "no-such-ref"});
  EXPECT_EQ(bad.message(), "fatal: Needed a single revision");
  auto not_repo = run_git(outside().native(), {"status"});
  EXPECT_TRUE(not_repo.message().starts_with("fatal: not a git repository")) << not_repo.message();

  write_file(ws() / "file.txt", "x");
  EXPECT_EQ(run_git((ws() / "file.txt").native(), {"status"}).message(),
            "Command root is not a directory: " + (ws() / "file.txt").string());
  EXPECT_EQ(run_git((ws() / "missing").native(), {"init"}).message(),
            "Command root is not a directory: " + (ws() / "missing").string());
}

TEST_F(GitRunnerTest, GitRunsInItsOwnSessionReadingNothingWithPromptsOff) {
  fs::path repo = make_repo(ws());
  auto out = run_git(repo.native(), {"-c",
                                     "alias.probe=!readlink /proc/self/fd/0; echo \"$GIT_TERMINAL_PROMPT\"; "
                                     "cut -d' ' -f6 /proc/self/stat",
                                     "probe"});
  ASSERT_TRUE(out) << out.message();
  auto lines = test::split_lines(*out);
  ASSERT_EQ(lines.size(), 3u) << *out;
  EXPECT_EQ(lines[0], "/dev/null");
  EXPECT_EQ(lines[1], "0");
  EXPECT_NE(std::stol(lines[2]), static_cast<long>(::getsid(0)));
}

TEST_F(GitRunnerTest, AHungRunIsStoppedAtTheConfiguredLimitWithItsChildren) {
  fs::path repo = make_repo(ws());
  ::setenv("ZEMORA_GIT_TIME_LIMIT_SECS", "1", 1);
  const auto start = std::chrono::steady_clock::now();
  auto out = run_git(repo.native(), {"-c", "alias.nap=!echo $$ > nap.pid; exec sleep 60", "nap"});
  ::unsetenv("ZEMORA_GIT_TIME_LIMIT_SECS");
  EXPECT_EQ(out.message(), "git did not finish within 1s and was stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const std::string pid = test::trimmed(test::read_file(repo / "nap.pid"));
  EXPECT_FALSE(fs::exists("/proc/" + pid + "/cmdline") &&
               test::read_file("/proc/" + pid + "/cmdline").starts_with("sleep"))
      << "the sleeping grandchild is gone";
}

TEST_F(GitRunnerTest, PathArgumentsThatStayInsideNeedNoGuard) {
  fs::create_directories(ws() / "sub");
  struct Case {
    std::string path;
    std::string message;  // "" when accepted
  } cases[] = {
      {"src/main.rs", ""},
      {"docs\\readme.md", ""},
      {"sub/../file.txt", ""},
      {(ws() / "src/new.txt").string(), ""},
      {"../secret.txt",
       "Blocked unstage git file: " + (top_ / "secret.txt").string() + " is outside active workspace " +
           ws().string()},
      {(outside() / "x").string(),
       "Blocked unstage git file: " + (outside() / "x").string() + " is outside active workspace " +
           ws().string()},
      {"   ", "unstage git file path is required"},
      {"", "unstage git file path is required"},
  };
  for (const auto& c : cases) {
    auto status = check_git_path_arg(state_, ws().native(), c.path, "unstage git file");
    EXPECT_EQ(status ? "" : status.message(), c.message) << c.path;
  }
}

}  // namespace
}  // namespace git_runner_test
}  // namespace zem
