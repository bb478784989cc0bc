#include "tools/tool_commands.hpp"

#include <gtest/gtest.h>

#include "core/child_process.hpp"
#include "core/process_tree.hpp"
#include "support/test_env.hpp"
#include "toolenv/tool_launch.hpp"
#include "toolenv/tool_path.hpp"
#include "tools_harness.hpp"

namespace zem {
namespace tool_commands_test {
using namespace zem::tools;
using namespace zem::toolenv;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;

class ToolCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    fs::create_directories(root_ / "app/sub");
    fs::create_directories(root_ / "outside");
    h_.workspace().set_root(root_ / "app");
  }
  std::string app() const { return (root_ / "app").string(); }
  Answer run(Json args) { return h_.call("run_tool_command", std::move(args)); }

  test::TempDir tmp_;
  fs::path root_;
  test::ToolsHarness h_;
};

TEST_F(ToolCommandTest, ArgumentChecksAndModes) {
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"tool", "git"}}, "Command root is required"},
      {{{"root", app()}}, "Tool is required"},
      {{{"root", app()}, {"tool", "  "}, {"command", "   "}}, "Tool is required"},
      {{{"command", "echo hi"}}, "Command cwd/root is required"},
      {{{"root", app()}, {"tool", "Git"}}, "Tool not allowed: Git"},
      {{{"root", app()}, {"tool", "npm.cmd"}}, "Tool not allowed: npm.cmd"},
      {{{"root", app()}, {"tool", "bash"}}, "Tool not allowed: bash"},
      {{{"root", (root_ / "outside").string()}, {"tool", "git"}},
       "Blocked run command: " + (root_ / "outside").string() + " is outside active workspace " + app()},
      {{{"root", app()}, {"tool", "git"}, {"timeoutSecs", -1}},
       "invalid args `timeoutSecs` for command `run_tool_command`: invalid value: integer `-1`, expected u64"},
      {{{"root", app()}, {"tool", "git"}, {"timeoutSecs", 1.5}},
       "invalid args `timeoutSecs` for command `run_tool_command`: invalid type: floating point `1.5`, expected u64"},
  };
  for (auto& c : cases) {
    auto a = run(c.args);
    EXPECT_FALSE(a.ok) << a;
    EXPECT_EQ(a.error, c.error) << to_json_text(c.args);
  }

  // " git " is git; its output and exit code come back whole.
  auto git = run({{"root", app()}, {"tool", " git "}, {"args", {"--version"}}});
  ASSERT_TRUE(git.ok) << git;
  EXPECT_EQ(git.value["success"], true);
  EXPECT_EQ(git.value["code"], 0);
  EXPECT_EQ(git.value["stdout"].get<std::string>().rfind("git version", 0), 0u);
  EXPECT_EQ(git.value["sandboxed"], true);
  EXPECT_EQ(to_json_text(Json(git.value.items().begin().key())), "\"success\"");

  // Command mode: cwd wins over root; the folder is the canonical one.
  auto pwd = run({{"command", " pwd "}, {"cwd", app() + "/sub/../sub"}, {"root", (root_ / "outside").string()}});
  ASSERT_TRUE(pwd.ok) << pwd;
  EXPECT_EQ(pwd.value["stdout"], app() + "/sub");
  // Tool mode ignores cwd.
  auto tool_pwd = run({{"tool", "python3"}, {"root", app()}, {"cwd", (root_ / "outside").string()},
                       {"args", {"-c", "import os; print(os.getcwd())"}}});
  ASSERT_TRUE(tool_pwd.ok) << tool_pwd;
  EXPECT_EQ(tool_pwd.value["stdout"], app());
}

// With PowerShell installed, a command line is still bash's; pwsh runs only
// when asked for by name with its own arguments.
TEST_F(ToolCommandTest, CommandLinesAreBashEvenWithPwshInstalled) {
  test::TempDir bin;
  auto fake = bin / "pwsh";
  test::write_file(fake, "#!/bin/sh\necho \"pwsh:$*\"\n");
  fs::permissions(fake, fs::perms::owner_all);
  const char* old = ::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (bin.path().string() + ":" + saved).c_str(), 1);
  refresh_tool_path();
  auto line = run({{"command", "echo \"$0:${BASH_VERSION:+bash}\" && [[ 1 -eq 1 ]] && echo ok"}, {"cwd", app()}});
  auto named = run({{"root", app()}, {"tool", "pwsh"}, {"args", {"-NoProfile", "-Command", "Get-Date; x"}}});
  ::setenv("PATH", saved.c_str(), 1);
  refresh_tool_path();
  ASSERT_TRUE(line.ok) << line;
  EXPECT_EQ(line.value["stdout"], "/bin/bash:bash\nok");
  ASSERT_TRUE(named.ok) << named;
  EXPECT_EQ(named.value["stdout"], "pwsh:-NoProfile -Command Get-Date; x");
  EXPECT_EQ(bash_tool_command("a b").args, (std::vector<std::string>{"-c", "a b"}));
}

TEST_F(ToolCommandTest, ExitCodesOutputCapsAndStandardInput) {
  auto err_only = run({{"root", app()}, {"tool", "python3"},
                       {"args", {"-c", "import sys; sys.stderr.write('bad thing\\n'); sys.exit(2)"}}});
  ASSERT_TRUE(err_only.ok) << err_only;
  EXPECT_EQ(err_only.value["success"], false);
  EXPECT_EQ(err_only.value["code"], 2);
  EXPECT_EQ(err_only.value["stdout"], "");
  EXPECT_EQ(err_only.value["stderr"], "bad thing");

  auto big = run({{"command", "head -c 1000000 /dev/zero | tr '\\0' x; echo tail >&2"}, {"cwd", app()}});
  ASSERT_TRUE(big.ok) << big;
  auto size = big.value["stdout"].get<std::string>().size();
  EXPECT_GT(size, 399'999u);
  EXPECT_LE(size, 404'095u);
  EXPECT_EQ(big.value["stderr"], "tail");

  // The child reads /dev/null, not the app's standard input.
  auto stdin_null = run({{"command", "cat; echo done"}, {"cwd", app()}});
  ASSERT_TRUE(stdin_null.ok) << stdin_null;
  EXPECT_EQ(stdin_null.value["stdout"], "done");

  auto killed = run({{"command", "kill -9 $$"}, {"cwd", app()}});
  ASSERT_TRUE(killed.ok) << killed;
  EXPECT_EQ(killed.value["code"], 137);
  EXPECT_EQ(killed.value["success"], false);
}

TEST_F(ToolCommandTest, TimeLimitIsClampedAndNoted) {
  auto start = std::chrono::steady_clock::now();
  auto a = run({{"command", "echo partial >&2; sleep 60"}, {"cwd", app()}, {"timeoutSecs", 1}});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value["code"], -1);
  EXPECT_EQ(a.value["success"], false);
  // The note follows the untrimmed text, so a final line break leaves an empty line.
  EXPECT_EQ(a.value["stderr"], "partial\n\nCommand timed out after 5s");
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 9s);
}

TEST_F(ToolCommandTest, LeftoverProcessesEndWithTheCommand) {
  auto a = run({{"command", "sleep 300 >/dev/null 2>&1 & echo $!"}, {"cwd", app()}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value["success"], true);
  pid_t pid = std::stoi(a.value["stdout"].get<std::string>());
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    auto info = read_process_info(pid);
    gone = !info || info->state == 'Z';
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(ToolCommandTest, ACancelEndsTheRunningCommandWithItsProcessGroup) {
  // Both forms: a command line and a program with its arguments.
  struct Case {
    const char* id;
    Json args;
  } cases[] = {
      {"line", {{"command", "sleep 300 & echo started; wait"}, {"cwd", app()}, {"timeoutSecs", 300}, {"callId", "line"}}},
      {"argv", {{"root", app()}, {"tool", "python3"}, {"timeoutSecs", 300}, {"callId", "argv"},
                {"args", {"-c", "import subprocess,sys; p=subprocess.Popen(['sleep','300']); print('started', flush=True); p.wait()"}}}},
  };
  for (auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto f = h_.start("run_tool_command", c.args);
    // The cancel may come before the child exists; it still ends it.
    std::this_thread::sleep_for(300ms);
    auto cancel = h_.call("dev_runner_cancel", {{"callId", c.id}});
    ASSERT_TRUE(cancel.ok) << cancel;
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << c.id;
    auto a = f.get();
    ASSERT_TRUE(a.ok) << a;
    EXPECT_EQ(a.value["success"], false) << c.id;
    EXPECT_EQ(a.value["code"], 137) << c.id;
    EXPECT_NE(a.value["stderr"].get<std::string>().find("Command cancelled"), std::string::npos) << a;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
  // A run without a call id, and an id that is not running, are untouched.
  EXPECT_TRUE(h_.call("dev_runner_cancel", {{"callId", "line"}}).ok);
  auto plain = run({{"command", "echo fine"}, {"cwd", app()}, {"callId", ""}});
  ASSERT_TRUE(plain.ok) << plain;
  EXPECT_EQ(plain.value["stdout"], "fine");
}

TEST_F(ToolCommandTest, SandboxFailureStopsTheRun) {
  testing::fail_next_sandbox_step(1);
  auto a = run({{"root", app()}, {"tool", "npm"}, {"args", {"--version"}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Failed to sandbox npm: Failed to create Job Object");
}

TEST(ToolLaunch, VersionProbe) {
  test::TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    auto p = dir / name;
    test::write_file(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  EXPECT_EQ(probe_tool_version(script("to-stderr", "echo '  v1.2 ' >&2")), "v1.2");
  EXPECT_EQ(probe_tool_version(script("then-fails", "echo 'tool 3.0'; exit 9")), "tool 3.0");
  EXPECT_EQ(probe_tool_version((dir / "missing").string()), "");
  // A probe that hangs is cut off and reads as no version.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_tool_version(script("hangs", "echo partial; sleep 60"), 300ms), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // The command carries the rebuilt PATH.
  auto cmd = build_tool_command("/usr/bin/env");
  bool has_path = false;
  for (const auto& e : cmd.env) has_path |= e == "PATH=" + tool_path();
  EXPECT_TRUE(has_path);

  auto shell = powershell_tool_command("echo hi");
  if (shell.program == "/bin/bash") {
    EXPECT_EQ(shell.args, (std::vector<std::string>{"-c", "echo hi"}));
  } else {
    EXPECT_EQ(shell.args.back(), "echo hi");
  }
}

TEST(DetectTools, FourRowsInOrder) {
  test::ToolsHarness h;
  auto a = h.call("detect_tools");
  ASSERT_TRUE(a.ok) << a;
  ASSERT_EQ(a.value.size(), 4u);
  const char* ids[] = {"python", "node", "npm", "git"};
  for (int i = 0; i < 4; ++i) {
    const auto& row = a.value[i];
    EXPECT_EQ(row["id"], ids[i]);
    EXPECT_EQ(row["command"], ids[i]);
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "command", "installed", "version", "path", "install_hint"}));
  }
  // The hints name the Linux way to install, never a Windows-only one.
  const char* hints[] = {"Install Python (sudo apt install python3)",
                         "Install Node.js (sudo apt install nodejs) or the LTS from nodejs.org",
                         "Install npm (sudo apt install npm); it comes with the Node.js LTS from nodejs.org",
                         "Install Git (sudo apt install git)"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.value[i]["install_hint"], hints[i]);
  EXPECT_EQ(a.value[3]["installed"], true);
  EXPECT_EQ(a.value[3]["version"].get<std::string>().rfind("git version", 0), 0u);
  EXPECT_EQ(a.value[0]["path"], "/usr/bin/python3");
}

}  // namespace
}  // namespace tool_commands_test
}  // namespace zem
