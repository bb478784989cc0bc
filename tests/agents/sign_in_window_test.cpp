// The sign-in terminal on a real X server: with no $TERMINAL the system's
// terminal (x-terminal-emulator, else xterm) opens a window that runs the
// tool's sign-in.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "agent_harness.hpp"
#include "core/child_process.hpp"
#include "tools/executable_locator.hpp"

namespace zem::test {
namespace {

// An Xvfb on a display number nobody uses, stopped with the test.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    auto xvfb = find_executable_in("Xvfb", "/usr/bin:/bin", fixed_env({}));
    if (!xvfb) return;
    for (int n = 90; n < 140; ++n) {
      std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(sock) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      SpawnOptions o;
      o.argv = {*xvfb, ":" + std::to_string(n), "-nolisten", "tcp", "-screen", "0", "800x600x24"};
      o.env = environment_with({});
      o.stdout_mode = OutputMode::kNull;
      o.stderr_mode = OutputMode::kNull;
      auto child = ChildProcess::spawn(o);
      if (!child) return;
      server_ = std::move(*child);
      if (wait_until([&] { return fs::exists(sock) || server_->try_wait().has_value(); }, std::chrono::seconds(10)) &&
          !server_->try_wait()) {
        display_ = ":" + std::to_string(n);
        return;
      }
      server_->kill_tree();
      server_.reset();
    }
  }
  ~VirtualDisplay() {
    if (server_) server_->kill_tree();
  }
  const std::string& display() const { return display_; }

 private:
  std::shared_ptr<ChildProcess> server_;
  std::string display_;
};

TEST(SignInWindow, SystemTerminalOpensAWindowRunningTheSignIn) {
  reset_fakes();
  VirtualDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb could not be started";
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
    tree = run_program({"/usr/bin/xwininfo", "-display", x.display(), "-root", "-children"}, env).out;
    return tree.find("XTerm") != std::string::npos;
  })) << tree;
}

}  // namespace
}  // namespace zem::test
