// The zemora executable where no display can be opened.
#include <gtest/gtest.h>

#include <optional>

#include "support/test_env.hpp"

namespace desktop_program_test {
namespace fs = std::filesystem;
using namespace zem::test;

// Without a display (none set, or one that cannot be opened) the start
// fails with one log line and a box text that says how to start the app,
// with no hint about the web runtime.
TEST(DesktopProgram, FailedBuildExitsNonZeroWithOneLogLine) {
  const struct {
    std::optional<std::string> display;
    std::string reason;
  } cases[] = {
      {std::nullopt, "cannot open a display: DISPLAY is not set"},
      {":87", "cannot open the display :87"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    auto env = isolated_env(dir.path());
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    if (c.display) env["DISPLAY"] = *c.display;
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
    EXPECT_EQ(log.back(), "builder: build failed: " + c.reason);
    // Without a display the box text goes to standard error.
    EXPECT_NE(out.err.find("Zemora failed to start.\n\nNo display is available: " + c.reason + "."),
              std::string::npos)
        << out.err;
    EXPECT_NE(out.err.find("start it from a graphical (X11) session"), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("WebView2"), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("WebKitGTK"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("Diagnostic log:\n" + (dir / "run/zemora/zemora-startup.log").string()),
              std::string::npos);
    EXPECT_EQ(fs::status(dir / "run/zemora/zemora-startup.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(DesktopProgram, ErrorBoxModeWithoutADisplayPrints) {
  TempDir dir;
  auto env = isolated_env(dir.path());
  auto out = run_program({app_path().string(), "--zemora-error-box", "Something\nbroke"}, env);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.err, "Something\nbroke\n");
  EXPECT_FALSE(fs::exists(dir / "run/zemora/zemora-startup.log"));
}
}  // namespace desktop_program_test
