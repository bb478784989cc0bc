#include "workspace/git_queries.hpp"

#include "git_fixtures.hpp"

namespace zem {
namespace git_queries_test {
using namespace zem::workspace;
namespace {

namespace fs = std::filesystem;
using test::git_ok;
using test::write_file;

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<GitStatusEntry>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : list) out.emplace_back(e.path, e.status);
  return out;
}
using Pairs = std::vector<std::pair<std::string, std::string>>;

// "<abbreviated hash> <subject>", git's one-line form.
bool is_oneline(const std::string& line, const std::string& subject) {
  auto blank = line.find(' ');
  if (blank == std::string::npos || blank < 7) return false;
  for (std::size_t i = 0; i < blank; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
  return line.substr(blank + 1) == subject;
}

TEST(GitStatusReading, EntryLinesGoToTheirLists) {
  auto s = parse_git_status(
      "## main\n"
      " M src/a.rs\n"
      "M  b.rs\n"
      "MM c.rs\n"
      "AM d.rs\n"
      "?? e.rs\n"
      "UU f.rs\n"
      "R  a.txt -> b.txt\n"
      " D g.rs\n"
      "?? \"caf\\303\\251 menu.txt\"\r\n"
      "M \n"
      "x\n");
  EXPECT_EQ(pairs(s.staged), (Pairs{{"b.rs", "M"}, {"c.rs", "M"}, {"d.rs", "A"}, {"a.txt -> b.txt", "R"}}));
  EXPECT_EQ(pairs(s.unstaged), (Pairs{{"src/a.rs", "M"}, {"c.rs", "M"}, {"d.rs", "M"}, {"g.rs", "D"}}));
  EXPECT_EQ(pairs(s.untracked), (Pairs{{"e.rs", "U"}, {"\"caf\\303\\251 menu.txt\"", "U"}}));
  EXPECT_EQ(pairs(s.conflicts), (Pairs{{"f.rs", "UU"}}));
  EXPECT_FALSE(s.clean);
}

TEST(GitStatusReading, BranchHeaderAndCleanness) {
  struct Case {
    std::string output;
    std::string branch;
    bool clean;
  } cases[] = {
      {"## main...origin/main", "main", true},
      {"## feature/login...origin/feature/login [ahead 2, behind 1]", "feature/login", true},
      {"## HEAD (no branch)", "HEAD", true},
      {"## No commits yet on trunk", "trunk", true},
      {"## dev\n## later", "later", true},
      {"?? only-untracked.txt", "main", false},
      {"", "main", true},
  };
  for (const auto& c : cases) {
    auto s = parse_git_status(c.output);
    EXPECT_EQ(s.branch, c.branch) << c.output;
    EXPECT_EQ(s.clean, c.clean) << c.output;
    EXPECT_EQ(s.raw, c.output);
  }
  EXPECT_EQ(to_json_text(parse_git_status("## main\nA  x").to_json()),
            R"({"branch":"main","staged":[{"path":"x","status":"A"}],"unstaged":[],"untracked":[],)"
            R"("conflicts":[],"clean":false,"raw":"## main\nA  x"})");
}

TEST(GitBranchReading, LocalThenRemoteWithoutSymbolicHeads) {
  auto branches = parse_git_branches(
      "* main\n"
      "  dev\n"
      "+ in-other-worktree\n"
      "  remotes/origin/HEAD -> origin/main\n"
      "  remotes/origin/main\n");
  ASSERT_EQ(branches.size(), 4u);
  auto row = [](const GitBranchEntry& b) { return std::make_tuple(b.name, b.is_current, b.is_remote); };
  EXPECT_EQ(row(branches[0]), std::make_tuple("main", true, false));
  EXPECT_EQ(row(branches[1]), std::make_tuple("dev", false, false));
  EXPECT_EQ(row(branches[2]), std::make_tuple("in-other-worktree", false, false));
  EXPECT_EQ(row(branches[3]), std::make_tuple("remotes/origin/main", false, true));
  auto detached = parse_git_branches("* (HEAD detached at 1a2b3c4)");
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(row(detached[0]), std::make_tuple("(HEAD detached at 1a2b3c4)", true, false));
  EXPECT_EQ(to_json_text(to_json(detached)),
            R"j([{"name":"(HEAD detached at 1a2b3c4)","is_current":true,"is_remote":false}])j");
}

TEST(GitRemoteReading, OneEntryPerNameSortedByBytesWithPushUrlsAndNoPasswords) {
  auto remotes = parse_git_remotes(
      "origin\tC:/repos/a.git (fetch)\n"
      "origin\tC:/repos/b.git (push)\n"
      "backup\tD:/mirror.git (fetch)\n"
      "backup\tD:/mirror.git (push)\n"
      "b\thttps://user:secret@host/b.git (fetch)\n"
      "B\thttps://token@host/B.git (fetch)\n"
      "a\thttps://x:y@host:8443/a?k=v (fetch)\n"
      "ab\t/srv/ab.git (fetch)\n"
      "lonely\n");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : remotes) got.emplace_back(r.name, r.url);
  EXPECT_EQ(got, (Pairs{{"B", "https://token@host/B.git"},
                        {"a", "https://x:***@host:8443/a?k=v"},
                        {"ab", "/srv/ab.git"},
                        {"b", "https://user:***@host/b.git"},
                        {"backup", "D:/mirror.git"},
                        {"origin", "C:/repos/b.git"}}));
  EXPECT_EQ(to_json_text(to_json(std::vector<GitRemoteEntry>{{"o", "u"}})), R"([{"name":"o","url":"u"}])");
  EXPECT_TRUE(parse_git_remotes("").empty());
  EXPECT_EQ(hide_url_password("https://host/a:b@c"), "https://host/a:b@c");
}

class GitQueriesTest : public test::GitTest {};

TEST_F(GitQueriesTest, StatusOfRealRepositories) {
  fs::path repo = make_repo();
  commit_file(repo, "old name.txt", "one\ntwo\nthree\n", "add");
  git_ok(repo, {"mv", "old name.txt", "new name.txt"});
  write_file(repo / "README.md", "edited\n");
  git_ok(repo, {"add", "README.md"});
  write_file(repo / "README.md", "edited again\n");
  write_file(repo / "café menu.txt", "x");
  auto s = git_status(state_, repo.native());
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(s->branch, "main");
  EXPECT_EQ(pairs(s->staged), (Pairs{{"README.md", "M"}, {"\"old name.txt\" -> \"new name.txt\"", "R"}}));
  EXPECT_EQ(pairs(s->unstaged), (Pairs{{"README.md", "M"}}));
  EXPECT_EQ(pairs(s->untracked), (Pairs{{"\"caf\\303\\251 menu.txt\"", "U"}}));
  EXPECT_TRUE(s->raw.starts_with("## main\n")) << s->raw;

  git_ok(repo, {"commit", "-qam", "more"});
  git_ok(repo, {"clean", "-fq"});
  git_ok(repo, {"checkout", "-q", "HEAD~1"});
  s = git_status(state_, repo.native());
  EXPECT_EQ(s->branch, "HEAD");
  EXPECT_TRUE(s->clean);

  fs::path unborn = ws() / "unborn";
  fs::create_directories(unborn);
  git_ok(unborn, {"init", "-q", "-b", "trunk"});
  s = git_status(state_, unborn.native());
  EXPECT_EQ(s->branch, "trunk");
  EXPECT_EQ(s->raw, "## No commits yet on trunk");
}

TEST_F(GitQueriesTest, StatusListsEveryKindOfConflictOnlyAsConflict) {
  fs::path repo = ws() / "merge";
  fs::create_directories(repo);
  git_ok(repo, {"init", "-q"});
  for (const char* f : {"f_uu", "f_du", "f_ud"}) write_file(repo / f, "base\n");
  write_file(repo / "r", "line1\nline2\nline3\n");
  git_ok(repo, {"add", "."});
  git_ok(repo, {"commit", "-qm", "base"});
  git_ok(repo, {"checkout", "-qb", "theirs"});
  write_file(repo / "f_uu", "theirs\n");
  write_file(repo / "f_aa", "theirs\n");
  write_file(repo / "f_du", "theirs\n");
  git_ok(repo, {"rm", "-q", "f_ud"});
  git_ok(repo, {"mv", "r", "r_theirs"});
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-qm", "theirs"});
  git_ok(repo, {"checkout", "-q", "main"});
  write_file(repo / "f_uu", "ours\n");
  write_file(repo / "f_aa", "ours\n");
  git_ok(repo, {"rm", "-q", "f_du"});
  write_file(repo / "f_ud", "ours\n");
  git_ok(repo, {"mv", "r", "r_ours"});
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-qm", "ours"});
  EXPECT_NE(test::run_real_git(repo, {"merge", "theirs"}).exit_code, 0);

  auto s = git_status(state_, repo.native());
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(pairs(s->conflicts), (Pairs{{"f_aa", "AA"},
                                        {"f_du", "DU"},
                                        {"f_ud", "UD"},
                                        {"f_uu", "UU"},
                                        {"r", "DD"},
                                        {"r_ours", "AU"},
                                        {"r_theirs", "UA"}}));
  EXPECT_TRUE(s->staged.empty());
  EXPECT_TRUE(s->unstaged.empty());
  EXPECT_FALSE(s->clean);
}

TEST_F(GitQueriesTest, LogAsksForOneToFiftyCommits) {
  // 54 commits in one git process.
  fs::path repo = ws() / "history";
  fs::create_directories(repo);
  git_ok(repo, {"init", "-q"});
  std::string stream;
  for (int i = 1; i <= 54; ++i) {
    std::string subject = "commit " + std::to_string(i);
    stream += "commit refs/heads/main\ncommitter T <t@example.invalid> " + std::to_string(1700000000 + i) +
              " +0000\ndata " + std::to_string(subject.size()) + "\n" + subject + "\n";
  }
  auto imported = test::run_program({"/usr/bin/git", "-C", repo.string(), "fast-import", "--quiet"},
                                    test::current_env(), stream);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  struct Case {
    std::uint64_t max;
    std::size_t lines;
  } cases[] = {{0, 1}, {1, 1}, {7, 7}, {50, 50}, {500, 50}};
  for (const auto& c : cases) {
    auto log = git_log(state_, repo.native(), c.max);
    ASSERT_TRUE(log) << log.message();
    EXPECT_EQ(log->size(), c.lines) << c.max;
  }
  auto log = *git_log(state_, repo.native(), 2);
  EXPECT_TRUE(is_oneline(log[0], "commit 54")) << log[0];
  EXPECT_TRUE(is_oneline(log[1], "commit 53")) << log[1];

  fs::path unborn = ws() / "unborn";
  fs::create_directories(unborn);
  git_ok(unborn, {"init", "-q"});
  auto empty = git_log(state_, unborn.native(), 5);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.message().starts_with("fatal: your current branch 'main' does not have any commits yet"))
      << empty.message();
}

TEST_F(GitQueriesTest, DiffOfOneFileTakenLiterally) {
  fs::path repo = make_repo();
  std::string long_file;
  for (int i = 1; i <= 40; ++i) long_file += "line " + std::to_string(i) + "\n";
  commit_file(repo, "long.txt", long_file, "long");
  write_file(repo / "long.txt", long_file + "line 41\n");
  write_file(repo / "README.md", "changed\n");

  auto diff = git_diff(state_, repo.native(), "  long.txt \t", false);
  ASSERT_TRUE(diff) << diff.message();
  EXPECT_NE(diff->find("+line 41"), std::string::npos);
  EXPECT_EQ(diff->find("line 30\n"), std::string::npos) << "default context is three lines";
  EXPECT_EQ(diff->find("README"), std::string::npos);
  auto full = git_diff(state_, repo.native(), "long.txt", true);
  EXPECT_NE(full->find(" line 1\n"), std::string::npos);
  EXPECT_EQ(*git_diff(state_, repo.native(), "README.md", false),
            "diff --git a/README.md b/README.md\n"
            "index ce01362..5ea2ed4 100644\n"
            "--- a/README.md\n"
            "+++ b/README.md\n"
            "@@ -1 +1 @@\n"
            "-hello\n"
            "+changed");
  git_ok(repo, {"add", "README.md"});
  EXPECT_EQ(*git_diff(state_, repo.native(), "README.md", false), "") << "the diff compares with the index";

  // Pathspec magic names nothing but a file of that name.
  for (const char* magic : {"*", ":/", ":(top)*", "*.txt"})
    EXPECT_EQ(git_diff(state_, repo.native(), magic, false).value_or("<failed>"), "") << magic;

  EXPECT_EQ(git_diff(state_, repo.native(), " ", false).message(), "read git diff path is required");
  EXPECT_EQ(git_diff(state_, repo.native(), "../../outside/x", false).message(),
            "Blocked read git diff: " + (outside() / "x").string() + " is outside active workspace " +
                ws().string());
}

// A repository whose configuration names programs: queries must run none.
TEST_F(GitQueriesTest, QueriesRunNoProgramTheRepositoryConfigures) {
  fs::path repo = make_repo();
  fs::path marker = top_ / "ran";
  write_file(top_ / "hook.sh", "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\n");
  fs::permissions(top_ / "hook.sh", fs::perms::owner_all);
  const std::string hook = (top_ / "hook.sh").string();
  git_ok(repo, {"config", "core.fsmonitor", hook});
  git_ok(repo, {"config", "diff.external", hook});
  git_ok(repo, {"config", "diff.conv.textconv", hook});
  write_file(repo / ".gitattributes", "*.md diff=conv\n");
  write_file(repo / "README.md", "changed\n");

  EXPECT_TRUE(git_status(state_, repo.native()));
  EXPECT_TRUE(git_diff(state_, repo.native(), "README.md", false));
  EXPECT_TRUE(git_diff(state_, repo.native(), "README.md", true));
  EXPECT_TRUE(git_log(state_, repo.native(), 3));
  EXPECT_TRUE(git_branches(state_, repo.native()));
  EXPECT_TRUE(git_get_remotes(state_, repo.native()));
  EXPECT_FALSE(fs::exists(marker)) << test::read_file(marker);

  // The same repository does run them for a plain git.
  test::run_real_git(repo, {"status"});
  test::run_real_git(repo, {"diff"});
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(GitQueriesTest, BranchesAndRemotesOfAClone) {
  fs::path origin = make_repo(ws() / "origin");
  git_ok(origin, {"branch", "dev"});
  git_ok(ws(), {"clone", "-q", origin.string(), "clone"});
  fs::path clone = ws() / "clone";
  git_ok(clone, {"branch", "local-only"});
  git_ok(clone, {"remote", "add", "backup", "https://me:hunter2@example.com/backup.git"});
  git_ok(clone, {"remote", "set-url", "--push", "origin", "https://example.com/push.git"});

  auto branches = git_branches(state_, clone.native());
  ASSERT_TRUE(branches) << branches.message();
  EXPECT_EQ(to_json_text(to_json(*branches)),
            R"([{"name":"local-only","is_current":false,"is_remote":false},)"
            R"({"name":"main","is_current":true,"is_remote":false},)"
            R"({"name":"remotes/origin/dev","is_current":false,"is_remote":true},)"
            R"({"name":"remotes/origin/main","is_current":false,"is_remote":true}])");

  auto remotes = git_get_remotes(state_, clone.native());
  ASSERT_TRUE(remotes) << remotes.message();
  EXPECT_EQ(to_json_text(to_json(*remotes)),
            R"([{"name":"backup","url":"https://me:***@example.com/backup.git"},)"
            R"({"name":"origin","url":"https://example.com/push.git"}])");
  EXPECT_EQ(to_json_text(to_json(*git_get_remotes(state_, origin.native()))), "[]");
}

// "ws/link/.." reads as the workspace but, through the link, names the
// folder above the link's target: git runs where the guard looked.
TEST_F(GitQueriesTest, GitRunsInTheFolderTheGuardAdmitted) {
  make_repo(outside());
  fs::create_directories(outside() / "inner");
  fs::create_directory_symlink(outside() / "inner", ws() / "link");
  auto s = git_status(state_, (ws() / "link/..").native());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.message().starts_with("fatal: not a git repository")) << s.message();
}

TEST_F(GitQueriesTest, EveryQueryOutsideTheWorkspaceIsRefusedWithItsOwnWords) {
  fs::path repo = make_repo(outside() / "repo");
  const std::string tail = ": " + repo.string() + " is outside active workspace " + ws().string();
  const std::string root = repo.native();
  EXPECT_EQ(git_status(state_, root).message(), "Blocked read git status" + tail);
  EXPECT_EQ(git_log(state_, root, 1).message(), "Blocked read git log" + tail);
  EXPECT_EQ(git_diff(state_, root, "README.md", false).message(), "Blocked read git diff" + tail);
  EXPECT_EQ(git_branches(state_, root).message(), "Blocked read git branches" + tail);
  EXPECT_EQ(git_get_remotes(state_, root).message(), "Blocked read git remotes" + tail);
}

}  // namespace
}  // namespace git_queries_test
}  // namespace zem
