#include "workspace/git_staging.hpp"

#include "git_fixtures.hpp"
#include "workspace/git_queries.hpp"

namespace zem {
namespace git_staging_test {
using namespace zem::workspace;
namespace {

namespace fs = std::filesystem;
using test::git_ok;
using test::read_file;
using test::write_file;

class GitStagingTest : public test::GitTest {
 protected:
  // "path status" of every staged entry.
  std::vector<std::string> staged(const fs::path& repo) {
    std::vector<std::string> out;
    auto status = git_status(state_, repo.native());
    EXPECT_TRUE(status) << status.message();
    if (status)
      for (const auto& e : status->staged) out.push_back(e.path + " " + e.status);
    return out;
  }
  using Lines = std::vector<std::string>;
};

TEST_F(GitStagingTest, StageAndUnstageOneFileOrEverything) {
  fs::path repo = make_repo();
  fs::create_directories(repo / "src");
  write_file(repo / "src/a.txt", "a");
  write_file(repo / "README.md", "changed\n");
  write_file(repo / "-rf", "a file named like an option");

  EXPECT_TRUE(git_stage(state_, repo.native(), "src/../README.md"));
  EXPECT_EQ(staged(repo), Lines{"README.md M"});
  EXPECT_TRUE(git_stage(state_, repo.native(), "-rf"));
  EXPECT_EQ(staged(repo), (Lines{"-rf A", "README.md M"}));
  EXPECT_TRUE(git_unstage(state_, repo.native(), "README.md"));
  EXPECT_EQ(staged(repo), Lines{"-rf A"});

  // The path reaches git as sent: a leading blank is part of the name.
  EXPECT_EQ(git_stage(state_, repo.native(), " src/a.txt").message(),
            "fatal: pathspec ' src/a.txt' did not match any files");
  EXPECT_EQ(git_stage(state_, repo.native(), "../../outside.txt").message(),
            "Blocked stage git file: " + (top_ / "outside.txt").string() + " is outside active workspace " +
                ws().string());
  EXPECT_EQ(git_unstage(state_, repo.native(), "  ").message(), "unstage git file path is required");

  EXPECT_TRUE(git_stage_all(state_, repo.native()));
  EXPECT_EQ(staged(repo), (Lines{"-rf A", "README.md M", "src/a.txt A"}));
  EXPECT_TRUE(git_unstage_all(state_, repo.native()));
  EXPECT_TRUE(staged(repo).empty());
}

TEST_F(GitStagingTest, UnstageAllFallsBackToResetAndFailsOnlyWhenBothRunsFail) {
  fs::path unborn = ws() / "unborn";
  fs::create_directories(unborn);
  git_ok(unborn, {"init", "-q"});
  write_file(unborn / "new.txt", "x");
  git_ok(unborn, {"add", "new.txt"});
  EXPECT_TRUE(git_unstage_all(state_, unborn.native()));  // restore needs a commit; reset does not
  EXPECT_TRUE(git_status(state_, unborn.native())->staged.empty());

  fs::path plain = ws() / "plain";
  fs::create_directories(plain);
  auto status = git_unstage_all(state_, plain.native());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.message().starts_with("fatal: not a git repository")) << status.message();
}

TEST_F(GitStagingTest, DiscardRestoresTrackedFilesAndDeletesNewOnes) {
  fs::path repo = make_repo();
  write_file(repo / "README.md", "lost edit\n");
  write_file(repo / "new file.txt", "untracked");
  EXPECT_TRUE(git_discard_file(state_, repo.native(), "  README.md "));
  EXPECT_EQ(read_file(repo / "README.md"), "hello\n");
  EXPECT_TRUE(git_discard_file(state_, repo.native(), "new file.txt"));
  EXPECT_FALSE(fs::exists(repo / "new file.txt"));
  EXPECT_TRUE(git_discard_file(state_, repo.native(), "never-existed.txt"));
  EXPECT_EQ(git_discard_file(state_, repo.native(), "\t").message(), "discard git file path is required");

  fs::path plain = ws() / "plain";
  fs::create_directories(plain);
  write_file(plain / "keep.txt", "x");
  auto status = git_discard_file(state_, plain.native(), "keep.txt");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.message().starts_with("fatal: not a git repository")) << status.message();
  EXPECT_TRUE(fs::exists(plain / "keep.txt"));
}

// Paths that look like pathspec magic, globs or options act on a file of
// that name only; every other file keeps its edits.
TEST_F(GitStagingTest, HostilePathsTouchNoOtherFile) {
  fs::path repo = make_repo();
  commit_file(repo, "tracked.txt", "original\n", "tracked");
  for (const char* path : {":/", ":(top)*", "*", "-rf", ":(glob)**"}) {
    SCOPED_TRACE(path);
    write_file(repo / "README.md", "edit 1\n");
    write_file(repo / "tracked.txt", "edit 2\n");
    write_file(repo / "untracked.txt", "new\n");
    EXPECT_FALSE(git_stage(state_, repo.native(), path));
    EXPECT_TRUE(staged(repo).empty());
    git_ok(repo, {"add", "README.md"});
    EXPECT_FALSE(git_unstage(state_, repo.native(), path));
    EXPECT_EQ(staged(repo), Lines{"README.md M"});
    EXPECT_TRUE(git_discard_file(state_, repo.native(), path));
    EXPECT_EQ(read_file(repo / "README.md"), "edit 1\n");
    EXPECT_EQ(read_file(repo / "tracked.txt"), "edit 2\n");
    EXPECT_TRUE(fs::exists(repo / "untracked.txt"));
    git_ok(repo, {"reset", "-q"});
  }
}

TEST_F(GitStagingTest, CommitTakesTheTrimmedMessageOfWhatIsStaged) {
  fs::path repo = make_repo();
  EXPECT_EQ(git_commit(state_, repo.native(), " \n\t ").message(), "Commit message is required");
  EXPECT_FALSE(git_commit(state_, repo.native(), "nothing staged"));
  write_file(repo / "README.md", "v2\n");
  git_ok(repo, {"add", "README.md"});
  auto out = git_commit(state_, repo.native(), "\n\n  Second version\n\nWith a body.\n\n");
  ASSERT_TRUE(out) << out.message();
  EXPECT_NE(out->find("Second version"), std::string::npos) << *out;
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%B"}), "Second version\n\nWith a body.\n\n");
}

TEST_F(GitStagingTest, InitNeedsAnExistingFolder) {
  auto out = git_init(state_, (ws() / "fresh").native());
  EXPECT_EQ(out.message(), "Command root is not a directory: " + (ws() / "fresh").string());
  fs::create_directories(ws() / "fresh");
  out = git_init(state_, (ws() / "fresh").native());
  ASSERT_TRUE(out) << out.message();
  EXPECT_TRUE(out->starts_with("Initialized empty Git repository in ")) << *out;
  EXPECT_EQ(git_init(state_, outside().native()).message(),
            "Blocked initialize git repo: " + outside().string() + " is outside active workspace " +
                ws().string());
}

TEST_F(GitStagingTest, BranchNamesThatGitWouldMisreadAreRefused) {
  fs::path repo = make_repo();
  struct Case {
    std::string name;
    std::string create;    // message of git_create_branch ("" accepted)
    std::string checkout;  // message of git_checkout_branch ("" accepted, "git" git's own refusal)
  } cases[] = {
      {"", "Branch name is required", "Branch name is required"},
      {"  ", "Branch name is required", "Branch name is required"},
      {"-f", "Invalid branch name format", "Invalid branch name format"},
      {"-b", "Invalid branch name format", "Invalid branch name format"},
      {"--orphan=x", "Invalid branch name format", "Invalid branch name format"},
      {"remotes/origin/-f", "", "Invalid branch name format"},
      {"two words", "Invalid branch name format", "Invalid branch name format"},
      {"a..b", "Invalid branch name format", "Invalid branch name format"},
      {"release~2", "Invalid branch name format", "git"},
      {"tag^", "Invalid branch name format", "git"},
      {"a:b", "Invalid branch name format", "git"},
  };
  for (const auto& c : cases) {
    auto created = git_create_branch(state_, repo.native(), c.name);
    auto switched = git_checkout_branch(state_, repo.native(), c.name);
    auto message = [](const Result<std::string>& r, const std::string& want) {
      if (r) return std::string();
      return want == "git" && r.message().starts_with("fatal: ") ? std::string("git") : r.message();
    };
    EXPECT_EQ(message(created, c.create), c.create) << c.name;
    EXPECT_EQ(message(switched, c.checkout), c.checkout) << c.name;
  }
  EXPECT_TRUE(git_create_branch(state_, repo.native(), " feature/login "));
  EXPECT_EQ(git_status(state_, repo.native())->branch, "feature/login");
}

TEST_F(GitStagingTest, CheckoutNeverRestoresAFileOfTheSameName) {
  fs::path repo = make_repo();
  commit_file(repo, "notes.txt", "v2\n", "second");
  write_file(repo / "README.md", "unsaved work\n");
  auto out = git_checkout_branch(state_, repo.native(), "README.md");
  EXPECT_FALSE(out);
  EXPECT_EQ(read_file(repo / "README.md"), "unsaved work\n");

  // A commit is still fine (detached), with the edits carried along.
  EXPECT_TRUE(git_checkout_branch(state_, repo.native(), "HEAD~1"));
  EXPECT_EQ(git_status(state_, repo.native())->branch, "HEAD");
  EXPECT_EQ(read_file(repo / "README.md"), "unsaved work\n");
}

TEST_F(GitStagingTest, CheckoutOfRemoteBranchesSetsUpTracking) {
  fs::path origin = make_repo(ws() / "origin");
  git_ok(origin, {"branch", "dev"});
  git_ok(ws(), {"clone", "-q", origin.string(), "clone"});
  fs::path clone = ws() / "clone";
  auto out = git_checkout_branch(state_, clone.native(), "remotes/origin/dev");
  ASSERT_TRUE(out) << out.message();
  EXPECT_EQ(test::trimmed(git_ok(clone, {"rev-parse", "--abbrev-ref", "dev@{upstream}"})), "origin/dev");
  EXPECT_EQ(git_status(state_, clone.native())->branch, "dev");

  // Another remote's prefix stays: git checks out that commit, detached.
  git_ok(clone, {"remote", "add", "upstream", origin.string()});
  git_ok(clone, {"fetch", "-q", "upstream"});
  EXPECT_TRUE(git_checkout_branch(state_, clone.native(), "remotes/upstream/main"));
  EXPECT_EQ(git_status(state_, clone.native())->branch, "HEAD");
}

}  // namespace
}  // namespace git_staging_test
}  // namespace zem
