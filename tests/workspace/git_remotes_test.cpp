#include "workspace/git_remotes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/base64.hpp"
#include "git_fixtures.hpp"
#include "shell/startup_log.hpp"
#include "workspace/git_queries.hpp"
#include "workspace/git_runner.hpp"

namespace zem {
namespace git_remotes_test {
using namespace zem::workspace;
namespace {

namespace fs = std::filesystem;
using test::git_ok;
using test::GitHttpServer;
using test::read_file;
using test::RecordedRequest;
using test::StalledListener;
using test::write_file;

constexpr char kToken[] = "ghp_TestSecret123";

std::string expected_authorization() { return "basic " + base64_encode(std::string("x-access-token:") + kToken); }

class GitRemotesTest : public test::GitTest {
 protected:
  fs::path srv() const { return top_ / "srv"; }

  // An empty bare repository below srv/ that accepts pushes over HTTP.
  fs::path bare(const std::string& name) {
    fs::path p = srv() / name;
    fs::create_directories(p);
    git_ok(p, {"init", "-q", "--bare"});
    git_ok(p, {"config", "http.receivepack", "true"});
    return p;
  }

  std::vector<RecordedRequest> since(const GitHttpServer& server, std::size_t from) {
    auto all = server.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
};

TEST_F(GitRemotesTest, SetRemoteTakesOnlyHttpsAddressesAndPlainNames) {
  fs::path repo = make_repo();
  struct Case {
    std::string name, url, message;  // "" accepted
  } cases[] = {
      {" ", "https://example.com/r.git", "Remote name and URL are required"},
      {"origin", " \t", "Remote name and URL are required"},
      {"-x", "https://example.com/r.git", "Invalid remote name"},
      {"--mirror=fetch", "https://example.com/r.git", "Invalid remote name"},
      {"origin", "http://example.com/r.git", "Only HTTPS git URLs are allowed"},
      {"origin", "git@example.com:org/r.git", "Only HTTPS git URLs are allowed"},
      {"origin", "file:///srv/r.git", "Only HTTPS git URLs are allowed"},
      {"origin", "ext::sh -c x", "Only HTTPS git URLs are allowed"},
      {"origin", "HTTPS://example.com/r.git", "Only HTTPS git URLs are allowed"},
      {"origin", "https://localhost:3000/r.git", "Remote URL contains blocked pattern: localhost"},
      {"origin", "https://127.0.0.1/r.git", "Remote URL contains blocked pattern: 127.0.0.1"},
      {"origin", "https://[::1]/r.git", "Remote URL contains blocked pattern: ::1"},
      {"origin", "https://example.com/r?mirror=file://x", "Remote URL contains blocked pattern: file://"},
      {"origin", "https://example.com/git://x", "Remote URL contains blocked pattern: git://"},
      // The host is judged in every spelling, not only the listed ones.
      {"upper", "https://LOCALHOST/r.git", "Remote URL contains blocked pattern: LOCALHOST"},
      {"creds", "https://me:tok@example.com/r.git", ""},
  };
  for (const auto& c : cases) {
    auto out = git_set_remote(state_, repo.native(), c.name, c.url);
    EXPECT_EQ(out ? "" : out.message(), c.message) << c.name << " " << c.url;
  }
  EXPECT_EQ(test::run_real_git(repo, {"remote", "get-url", "--", "--mirror=fetch"}).exit_code, 2);

  EXPECT_TRUE(git_set_remote(state_, repo.native(), " origin ", " https://example.com/a.git\n"));
  EXPECT_EQ(git_ok(repo, {"remote", "get-url", "origin"}), "https://example.com/a.git\n");
  EXPECT_TRUE(git_set_remote(state_, repo.native(), "origin", "https://example.com/b.git"));
  EXPECT_EQ(git_ok(repo, {"remote", "get-url", "origin"}), "https://example.com/b.git\n");
  EXPECT_EQ(to_json_text(to_json(*git_get_remotes(state_, repo.native()))),
            R"([{"name":"creds","url":"https://me:***@example.com/r.git"},)"
            R"({"name":"origin","url":"https://example.com/b.git"}])");
}

TEST_F(GitRemotesTest, PlainPushAndFastForwardOnlyPull) {
  fs::path origin = srv() / "origin.git";
  fs::create_directories(origin);
  git_ok(origin, {"init", "-q", "--bare"});
  fs::path a = make_repo(ws() / "a");
  git_ok(a, {"remote", "add", "origin", origin.string()});
  git_ok(a, {"push", "-q", "-u", "origin", "main"});
  git_ok(ws(), {"clone", "-q", origin.string(), "b"});
  fs::path b = ws() / "b";

  commit_file(a, "from-a.txt", "a\n", "from a");
  auto pushed = git_push(state_, a.native());
  ASSERT_TRUE(pushed) << pushed.message();
  auto pulled = git_pull(state_, b.native());
  ASSERT_TRUE(pulled) << pulled.message();
  EXPECT_TRUE(fs::exists(b / "from-a.txt"));

  commit_file(a, "a2.txt", "a\n", "a again");
  EXPECT_TRUE(git_push(state_, a.native()));
  commit_file(b, "b.txt", "b\n", "diverging");
  auto refused = git_pull(state_, b.native());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("Not possible to fast-forward"), std::string::npos) << refused.message();
  EXPECT_EQ(git_push(state_, outside().native()).message(),
            "Blocked push git changes: " + outside().string() + " is outside active workspace " + ws().string());
  EXPECT_EQ(git_pull(state_, outside().native()).message(),
            "Blocked pull git changes: " + outside().string() + " is outside active workspace " + ws().string());
}

TEST_F(GitRemotesTest, NamesThatGitWouldReadAsOptionsOrRefspecsAreRefused) {
  fs::path repo = make_repo();
  git_ok(repo, {"remote", "add", "origin", (srv() / "none.git").string()});
  struct Case {
    std::optional<std::string> remote, branch;
    std::string message;
  } push_cases[] = {
      {"-x", "main", "Invalid remote or branch name"},
      {"--mirror=fetch", std::nullopt, "Invalid remote or branch name"},
      {"origin", "-f", "Invalid remote or branch name"},
      {"origin", " --delete", "Invalid remote or branch name"},
      {"origin", "+main", "Invalid remote or branch name"},
      {"origin", ":main", "Invalid remote or branch name"},
      {"origin", "main:other", "Invalid remote or branch name"},
  };
  for (const auto& c : push_cases) {
    EXPECT_EQ(run_git_push(state_, repo.native(), c.remote, c.branch, std::string(kToken)).message(), c.message)
        << c.remote.value_or("-") << " " << c.branch.value_or("-");
  }
  struct PullCase {
    std::optional<std::string> remote, branch;
    std::string message;
  } pull_cases[] = {
      {"--all", "-x", "Invalid remote name"},
      {" -x", std::nullopt, "Invalid remote name"},
      {"upstream", "-x", "Invalid branch name"},
      {std::nullopt, "--rebase", "Invalid branch name"},
  };
  for (const auto& c : pull_cases)
    EXPECT_EQ(git_pull_authenticated(state_, repo.native(), c.remote, c.branch, std::nullopt).message(), c.message);
}

TEST_F(GitRemotesTest, AuthenticatedPushDefaultsToOriginAndTheCurrentBranch) {
  bare("r.git");
  GitHttpServer server(srv(), top_ / "requests.log", {});
  fs::path repo = make_repo();
  git_ok(repo, {"remote", "add", "origin", server.url("/r.git")});
  git_ok(repo, {"checkout", "-q", "-b", "feature"});

  auto out = run_git_push(state_, repo.native(), std::nullopt, std::nullopt, std::string("  "));
  ASSERT_TRUE(out) << out.message();
  EXPECT_EQ(test::trimmed(git_ok(srv() / "r.git", {"branch", "--list"})), "  feature");
  EXPECT_EQ(test::trimmed(git_ok(repo, {"config", "branch.feature.remote"})), "origin");
  for (const auto& r : server.requests()) EXPECT_EQ(r.authorization, "") << "a blank token is no token";

  // Where git cannot name the current branch, "main" is pushed.
  fs::path unborn = ws() / "unborn";
  fs::create_directories(unborn);
  git_ok(unborn, {"init", "-q", "-b", "trunk"});
  git_ok(unborn, {"remote", "add", "origin", server.url("/r.git")});
  auto failed = run_git_push(state_, unborn.native(), std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(failed.message(), "error: src refspec main does not match any\n"
                              "error: failed to push some refs to '" + server.url("/r.git") + "'");
}

// The token goes to the named remote's https URL and nowhere else: not to a
// submodule's host, not over plain http, never into argv, the repository's
// configuration, the answer, the app's environment or its log.
TEST_F(GitRemotesTest, TheTokenReachesOnlyTheRemoteItIsFor) {
  const std::string authorization = expected_authorization();
  fs::path sub_src = make_repo(top_ / "sub-src");
  git_ok(srv().parent_path(), {"clone", "-q", "--bare", sub_src.string(), (srv() / "sub.git").string()});
  git_ok(srv() / "sub.git", {"config", "http.receivepack", "true"});
  bare("private/super.git");
  GitHttpServer server(srv(), top_ / "requests.log",
                       {.tls = true, .require_token = kToken, .watch = {kToken, authorization.substr(6)}});
  const std::string sub_url = server.url("localhost", "/sub.git");
  const std::string super_url = server.url("/private/super.git");

  fs::path work = make_repo(ws() / "work");
  git_ok(work, {"submodule", "add", "-q", sub_url, "sub"});
  git_ok(work, {"commit", "-q", "-m", "with submodule"});
  git_ok(work, {"remote", "add", "origin", super_url});

  // Without a token the protected remote answers 401 and git fails at once
  // instead of waiting for a user name on a terminal.
  auto denied = run_git_push(state_, work.native(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(denied);
  EXPECT_NE(denied.message().find("terminal prompts disabled"), std::string::npos) << denied.message();

  std::size_t mark = server.requests().size();
  auto pushed = run_git_push(state_, work.native(), std::nullopt, std::nullopt, std::string(" ") + kToken + "\n");
  ASSERT_TRUE(pushed) << pushed.message();
  auto push_requests = since(server, mark);
  ASSERT_FALSE(push_requests.empty());
  bool helper_seen = false;
  for (const auto& r : push_requests) {
    EXPECT_EQ(r.host, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(r.path.starts_with("/private/super.git/")) << r.path;
    EXPECT_EQ(r.authorization, authorization);
    EXPECT_FALSE(r.argv_leak) << r.path;
    helper_seen = helper_seen || r.remote_helper_seen;
  }
  EXPECT_TRUE(helper_seen) << "the argv scan ran while git was talking to the server";

  // Another clone moves the submodule on; pulling that fetches the
  // submodule from its own host, which must not see the token.
  fs::path other = ws() / "other";
  git_ok(ws(), {"-c", "http.extraheader=Authorization: " + authorization, "clone", "-q", super_url, "other"});
  git_ok(other, {"submodule", "update", "-q", "--init"});
  commit_file(other / "sub", "more.txt", "more\n", "sub moves on");
  git_ok(other / "sub", {"push", "-q", "origin", "HEAD:main"});
  git_ok(other, {"commit", "-q", "-am", "bump submodule"});
  git_ok(other, {"-c", "http.extraheader=Authorization: " + authorization, "push", "-q", "origin", "main"});

  mark = server.requests().size();
  auto pulled = git_pull_authenticated(state_, work.native(), std::nullopt, std::nullopt, std::string(kToken));
  ASSERT_TRUE(pulled) << pulled.message();
  auto pull_requests = since(server, mark);
  std::size_t super_requests = 0, sub_requests = 0;
  for (const auto& r : pull_requests) {
    EXPECT_FALSE(r.argv_leak) << r.path;
    if (r.path.starts_with("/private/super.git/")) {
      ++super_requests;
      EXPECT_EQ(r.authorization, authorization);
    } else {
      ++sub_requests;
      EXPECT_EQ(r.host, "localhost:" + std::to_string(server.port()));
      EXPECT_EQ(r.authorization, "") << r.path;
    }
  }
  EXPECT_GT(super_requests, 0u);
  EXPECT_GT(sub_requests, 0u) << "the pull fetched the moved submodule";

  // Nothing kept the token.
  const std::string encoded = authorization.substr(6);
  for (const std::string& text : {read_file(work / ".git/config"), *pushed, *pulled}) {
    EXPECT_EQ(text.find(kToken), std::string::npos);
    EXPECT_EQ(text.find(encoded), std::string::npos);
  }
  EXPECT_EQ(std::getenv(kGitAuthEnv), nullptr);
  std::error_code ec;
  if (fs::exists(shell::startup_log_path(), ec)) {
    const std::string log = read_file(shell::startup_log_path());
    EXPECT_EQ(log.find(kToken), std::string::npos);
    EXPECT_EQ(log.find(encoded), std::string::npos);
  }
}

TEST_F(GitRemotesTest, NoTokenForPlainHttpRemotesOrForUrlsInPlaceOfRemoteNames) {
  bare("plain.git");
  GitHttpServer plain(srv(), top_ / "plain.log", {.tls = false});
  fs::path repo = make_repo();
  git_ok(repo, {"remote", "add", "insecure", plain.url("/plain.git")});

  auto pushed = run_git_push(state_, repo.native(), std::string("insecure"), std::string("main"), std::string(kToken));
  ASSERT_TRUE(pushed) << pushed.message();
  ASSERT_FALSE(plain.requests().empty());
  for (const auto& r : plain.requests()) EXPECT_EQ(r.authorization, "") << r.path;

  // A URL is no configured remote: refused before anything is sent, with
  // a token or without.
  const std::size_t before = plain.requests().size();
  const std::string url = plain.url("/plain.git");
  for (const std::optional<std::string>& token : {std::optional<std::string>(kToken), std::optional<std::string>()}) {
    EXPECT_EQ(run_git_push(state_, repo.native(), url, std::string("main"), token).message(),
              "Invalid remote or branch name");
    EXPECT_EQ(git_pull_authenticated(state_, repo.native(), url, std::string("main"), token).message(),
              "Invalid remote name");
  }
  EXPECT_EQ(plain.requests().size(), before);
}

TEST_F(GitRemotesTest, CloneOverHttpsIntoAWorkspaceFolder) {
  fs::path src = make_repo(top_ / "src");
  commit_file(src, "second.txt", "2\n", "second");
  git_ok(top_, {"clone", "-q", "--bare", src.string(), (srv() / "project.git").string()});
  GitHttpServer server(srv(), top_ / "requests.log", {});
  // The blocked patterns compare letter case exactly, so this loopback name
  // passes them, and the setting lets it past the address check; the test
  // CA vouches for it.
  const std::string url = server.url("LOCALHOST", "/project.git");
  test::AllowedPrivateHost allowed("localhost");

  auto cloned = git_clone(state_, ws().native(), url);
  ASSERT_TRUE(cloned) << cloned.message();
  EXPECT_EQ(to_json_text(cloned->to_json()),
            R"({"success":true,"code":0,"stdout":"","stderr":"Cloning into 'project'...","sandboxed":false})");
  EXPECT_EQ(read_file(ws() / "project/second.txt"), "2\n");
  EXPECT_EQ(git_ok(ws() / "project", {"rev-parse", "--is-shallow-repository"}), "true\n");

  // git's own refusal is an answer, not an error.
  auto again = git_clone(state_, ws().native(), url);
  ASSERT_TRUE(again) << again.message();
  EXPECT_FALSE(again->success);
  EXPECT_EQ(again->code, 128);
  EXPECT_EQ(again->stderr_text, "fatal: destination path 'project' already exists and is not an empty directory.");

  // A trailing blank passes the checks and reaches git as sent.
  auto trailing = git_clone(state_, ws().native(), url + " ");
  ASSERT_TRUE(trailing) << trailing.message();
  EXPECT_FALSE(trailing->success);
}

TEST_F(GitRemotesTest, CloneRefusesBadAddressesAndFolders) {
  write_file(ws() / "file.txt", "x");
  const std::string here = ws().native();
  struct Case {
    std::string parent, url, message;
  } cases[] = {
      {here, "", "Repository URL is required"},
      {here, " \n", "Repository URL is required"},
      {here, " https://example.com/r.git", "Only HTTPS git URLs are allowed"},
      {here, "http://example.com/r.git", "Only HTTPS git URLs are allowed"},
      {here, "ext::sh -c x", "Only HTTPS git URLs are allowed"},
      {here, "https://localhost/r.git", "Repository URL contains blocked pattern: localhost"},
      {here, "https://0.0.0.0/r.git", "Repository URL contains blocked pattern: 0.0.0.0"},
      {(ws() / "file.txt").string(), "https://example.com/r.git",
       "Clone target folder not found: " + (ws() / "file.txt").string()},
      {(ws() / "missing").string(), "https://example.com/r.git",
       "Clone target folder not found: " + (ws() / "missing").string()},
      {outside().string(), "https://example.com/r.git",
       "Blocked clone repository: " + outside().string() + " is outside active workspace " + here},
  };
  for (const auto& c : cases) EXPECT_EQ(git_clone(state_, c.parent, c.url).message(), c.message) << c.url;
}

TEST_F(GitRemotesTest, CloneThatOutlivesItsLimitIsKilledWithItsHelpers) {
  StalledListener stalled;
  test::test_tls_folder();  // git checks its CA file before it connects
  test::AllowedPrivateHost allowed("localhost");
  const auto start = std::chrono::steady_clock::now();
  auto out = git_clone(state_, ws().native(), "https://LOCALHOST:" + std::to_string(stalled.port()) + "/r.git",
                       std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out) << out.message();
  EXPECT_FALSE(out->success);
  EXPECT_EQ(out->code, -1);
  EXPECT_FALSE(out->sandboxed);
  EXPECT_TRUE(out->stderr_text.ends_with("\nCommand timed out after 1s")) << out->stderr_text;
  EXPECT_LT(took, std::chrono::seconds(6));
  // git-remote-https, git's child, held the connection; it is gone too.
  EXPECT_TRUE(stalled.client_closed_within(std::chrono::seconds(3)));
}

}  // namespace
}  // namespace git_remotes_test
}  // namespace zem
