// The zemora executable where no display can be opened.
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace fs = std::filesystem;
using namespace zem::test;

TEST(DesktopProgram, FailedBuildExitsNonZeroWithOneLogLine) {
  TempDir dir;
  auto env = isolated_env(dir.path());
  env.erase("DISPLAY");
  auto out = run_program({app_path().string(), dir.path().string()}, env);
  EXPECT_EQ(out.exit_code, 1);
  auto log = split_lines(read_file(dir / "run/zemora/zemora-startup.log"));
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[1].rfind("exe=", 0), 0u);
  EXPECT_EQ(log[3].rfind("webkitgtk-runtime=", 0), 0u);
  EXPECT_EQ(log[4], "cli: initial workspace arg = " + fs::canonical(dir.path()).string());
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("builder: build failed: ", 0) == 0; }),
            1);
  EXPECT_EQ(log.back(), "builder: build failed: cannot open a display: DISPLAY is not set");
  // Without a display the box text goes to standard error.
  EXPECT_NE(out.err.find("Zemora failed to start.\n\ncannot open a display"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("Diagnostic log:\n" + (dir / "run/zemora/zemora-startup.log").string()),
            std::string::npos);
  EXPECT_EQ(fs::status(dir / "run/zemora/zemora-startup.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DesktopProgram, ErrorBoxModeWithoutADisplayPrints) {
  TempDir dir;
  auto env = isolated_env(dir.path());
  auto out = run_program({app_path().string(), "--zemora-error-box", "Something\nbroke"}, env);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.err, "Something\nbroke\n");
  EXPECT_FALSE(fs::exists(dir / "run/zemora/zemora-startup.log"));
}
