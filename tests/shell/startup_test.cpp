/*
 * Runs the start-up child program in an isolated environment and checks what it leaves behind: the
 * log lines and their order, the modes of the log and its folder, and the workspace root it
 * prints. Three tests go through start(), which runs the child to its end and then reads the log
 * back. Two others prepare the environment themselves, because they have to spoil the log's place
 * before the child runs. The last test needs no child and calls the argument parser directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "shell/launch_args.hpp"
#include "support/test_env.hpp"

namespace zem {
namespace startup_test {
namespace {

namespace fs = std::filesystem;

struct Started {
  test::ProcessOutput out;
  std::vector<std::string> log;
  fs::path log_path;
};

Started start(const fs::path& root, const std::vector<std::string>& args, const fs::path& cwd = {}) {
  auto env = test::isolated_env(root);
  // The shell receives the folder as $0 and the program with its arguments as "$@", so paths with
  // spaces need no quoting. exec replaces the shell, which makes the exit code the child's own.
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "cd \"$0\" && exec \"$@\"",
                                   cwd.empty() ? root.string() : cwd.string(),
                                   test::test_program("startup_child").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Started s;
  s.out = test::run_program(argv, env);
  s.log_path = fs::path(env["XDG_RUNTIME_DIR"]) / "zemora/zemora-startup.log";
  s.log = test::split_lines(test::read_file(s.log_path));
  return s;
}

TEST(Startup, WritesItsLinesInOrder) {
  test::TempDir dir;
  fs::create_directories(dir / "ws");
  // The option is passed over and the first folder wins; the later argument must not replace it.
  Started s = start(dir.path(), {"--hidden", (dir / "ws").string(), (dir / "home").string()});
  ASSERT_EQ(s.out.exit_code, 0) << s.out.err;
  ASSERT_EQ(s.log.size(), 5u) << test::read_file(s.log_path);
  EXPECT_TRUE(s.log[0].starts_with("[")) << s.log[0];
  EXPECT_TRUE(s.log[0].ends_with("] app startup; log=" + s.log_path.string())) << s.log[0];
  // substr(1) drops the bracket, and stoull stops at the first character that is not a digit.
  std::uint64_t secs = std::stoull(s.log[0].substr(1));
  EXPECT_GT(secs, 1700000000u);
  EXPECT_EQ(s.log[1], "exe=" + fs::canonical(test::test_program("startup_child")).string());
  EXPECT_EQ(s.log[2], "cwd=" + fs::canonical(dir.path()).string());
  EXPECT_EQ(s.log[3], "cli: initial workspace arg = " + fs::canonical(dir / "ws").string());
  EXPECT_EQ(s.log[4],
            "config: product=Some(\"Zemora\") version=Some(\"2.50.4\") "
            "frontend_dist=Some(\"../dist\") dev_url=None");
  EXPECT_EQ(s.out.out, "root=" + fs::canonical(dir / "ws").string() + "\n");

  struct stat st;
  ASSERT_EQ(::stat(s.log_path.c_str(), &st), 0);
  // The mask strips the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(s.log_path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Startup, RunsAccumulateAndOptionsNameNoWorkspace) {
  test::TempDir dir;
  Started first = start(dir.path(), {});
  Started second = start(dir.path(), {"--hidden"});
  EXPECT_EQ(second.out.out, "root=<none>\n");
  // Two runs of four lines each: the five lines of a full run less the "cli:" line, which is left
  // out when no argument names a workspace.
  ASSERT_EQ(second.log.size(), 8u);
  int startups = 0;
  for (const auto& line : second.log) {
    if (line.find("] app startup; log=") != std::string::npos) ++startups;
    EXPECT_FALSE(line.starts_with("cli:")) << line;
  }
  EXPECT_EQ(startups, 2);
}

TEST(Startup, ARelativeArgumentIsTakenAgainstTheWorkingFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "work/proj");
  test::write_file(dir / "work/proj/main.c", "int main(){}");
  // The first argument does not exist below the working folder and is skipped; the second is a
  // file, so its folder becomes the root.
  Started s = start(dir.path(), {"nothing-here", "proj/main.c"}, dir / "work");
  EXPECT_EQ(s.out.out, "root=" + fs::canonical(dir / "work/proj").string() + "\n");
}

TEST(Startup, AMissingTemporaryFolderLosesTheLogButNotTheStart) {
  test::TempDir dir;
  auto env = test::isolated_env(dir.path());
  // /dev/null is a device, so no folder can be created below it, whatever rights the test runs
  // with.
  env["XDG_RUNTIME_DIR"] = "/dev/null/none";
  auto out = test::run_program({test::test_program("startup_child").string()}, env);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "root=<none>\n");
}

TEST(Startup, ALinkPlantedAsTheLogIsNotFollowed) {
  test::TempDir dir;
  auto env = test::isolated_env(dir.path());
  fs::path temp = fs::path(env["XDG_RUNTIME_DIR"]) / "zemora";
  fs::create_directories(temp);
  // Gives the folder the 0700 mode the first test expects, so that the link is the only unusual
  // thing the child meets.
  fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
  test::write_file(dir / "victim", "untouched");
  fs::create_symlink(dir / "victim", temp / "zemora-startup.log");
  auto out = test::run_program({test::test_program("startup_child").string()}, env);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(test::read_file(dir / "victim"), "untouched");
}

TEST(LaunchArgs, WorkspaceArgFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "a b/sub");
  test::write_file(dir / "a b/file.txt", "x");
  fs::create_symlink(dir / "a b", dir / "link");
  // The result is a canonical path, so the trailing slash, "sub/.." and the link all have to
  // collapse to this one value.
  const fs::path base = fs::canonical(dir / "a b");
  struct Case {
    std::string arg;
    std::optional<fs::path> expect;
  } cases[] = {
      {(dir / "a b").string(), base},
      {"  " + (dir / "a b").string() + "  ", base},
      {(dir / "a b").string() + "/", base},
      {(dir / "a b/sub/..").string(), base},
      {(dir / "a b/file.txt").string(), base},
      {(dir / "link").string(), base},
      {"a b", base},            // relative to the working folder
      {"a b/file.txt", base},
      {"--hidden", std::nullopt},
      {"-x", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {(dir / "missing").string(), std::nullopt},
      {"/dev/null", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::workspace_arg_folder(c.arg, dir.path()), c.expect) << "[" << c.arg << "]";
}

}  // namespace
}  // namespace startup_test
}  // namespace zem
