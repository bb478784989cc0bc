// The sign-in terminal on the test desktop: with no $TERMINAL the system's
// terminal (x-terminal-emulator, else xterm) opens a window that runs the
// tool's sign-in.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "agent_harness.hpp"
#include "toolenv/executable_locator.hpp"
#include "support/test_env.hpp"

namespace zem::test {
namespace sign_in_window_test {
using namespace zem::toolenv;
namespace {

// The project's test desktop (tests/desktop-env: Xvfb, openbox, a D-Bus
// session), stopped with the test.
class TestDesktop {
 public:
  TestDesktop() {
    auto out = run_program({script(), "start", dir_.path().string()}, isolated_env(dir_.path()));
    for (const auto& line : split_lines(out.out))
      if (line.rfind("DISPLAY=", 0) == 0) display_ = line.substr(8);
  }
  ~TestDesktop() { run_program({script(), "stop", dir_.path().string()}, isolated_env(dir_.path())); }
  const std::string& display() const { return display_; }

 private:
  static std::string script() { return (zem::test::test_source_dir() / "desktop-env").string(); }
  TempDir dir_;
  std::string display_;
};

TEST(SignInWindow, SystemTerminalOpensAWindowRunningTheSignIn) {
  reset_fakes();
  TestDesktop x;
  ASSERT_FALSE(x.display().empty()) << "the test desktop could not be started";
  ASSERT_TRUE(find_executable_in("xterm", "/usr/bin:/bin", fixed_env({})))
      << "xterm is missing (tools/deps/debian-packages-agents.txt)";

  auto env = isolated_env(agent_root());
  env["DISPLAY"] = x.display();
  env["NPM_CONFIG_PREFIX"] = (agent_root() / "npm-prefix").string();
  env["FAKE_AGENT_DIR"] = fake_dir().string();
  env["FAKE_KEEP_STDIN"] = "1";  // its input is the terminal
  auto out = run_program({cli_path().string(), "invoke", "cli_open_login", R"({"tool":"codex"})"}, env);
  ASSERT_EQ(out.out, "{\"ok\":true,\"value\":null}\n") << out.err;

  // The sign-in ran inside the terminal, and its window is on the display.
  ASSERT_TRUE(wait_for_started("codex"));
  EXPECT_EQ(fake_calls("codex")[0].argv, std::vector<std::string>{"login"});
  std::string tree;
  EXPECT_TRUE(wait_until([&] {
    tree = run_program({"/usr/bin/xwininfo", "-display", x.display(), "-root", "-tree"}, env).out;
    return tree.find("XTerm") != std::string::npos;
  })) << tree;
}

}  // namespace
}  // namespace sign_in_window_test
}  // namespace zem::test
