// Guarded shell commands against the real shells: the refusal table, the
// shell each name selects, the result record, and the bounds on time and
// output that keep a runaway command from holding its call.
#include <gtest/gtest.h>

#include "automation/guarded_shell.hpp"
#include "automation/paint_script.hpp"
#include "support/test_env.hpp"

namespace guarded_shell_test {
using namespace zem;
using namespace zem::automation;
namespace fs = std::filesystem;

namespace {

std::string answer(const Result<Json>& r) { return r ? r->dump() : "error: " + r.message(); }

// Hides pwsh from the lookup so that the tests do not depend on whether the machine has it; other
// names go to the real search. The old find is copied first, because a call through p.find inside
// the new one could come back to itself.
DesktopPrograms without_pwsh() {
  DesktopPrograms p = system_programs();
  auto real = p.find;
  p.find = [real](std::string_view n) -> std::optional<std::string> {
    if (n == "pwsh") return std::nullopt;
    return real(n);
  };
  return p;
}

}  // namespace

TEST(GuardedShell, RefusalTables) {
  // The expected pattern is the entry that matched, in lower case, or nullopt when nothing did.
  // Matching is on text, so echo format d: is caught although it formats nothing. The rm cases
  // need a recursive option, a force option and an absolute target; after --, -/x is a relative
  // name and passes. However the options are spelled, the reported entry is rm -rf /.
  struct Case {
    const char* command;
    std::optional<std::string_view> pattern;
  } cases[] = {
      {"del /q notes.txt", std::nullopt},
      {"  RMDIR /S /Q C:\\  ", "rmdir /s /q c:\\"},
      {"rmdir /s /q c:", "rmdir /s /q c:"},
      {"sudo rm -rf / --no-preserve-root", "rm -rf /"},
      {"mkfs.ext4 /dev/sda1", "mkfs"},
      {"psql -c 'DROP DATABASE prod'", "drop database"},
      {"echo format d: later", "format d:"},
      {"rm -rf ./build", std::nullopt},
      // rm reads its options however they are written.
      {"rm -r -f /", "rm -rf /"},
      {"rm -fr /home", "rm -rf /"},
      {"rm -R -f /", "rm -rf /"},
      {"rm --recursive --force /", "rm -rf /"},
      {"rm -v --force -r /etc", "rm -rf /"},
      {"sudo /bin/rm -r -f -- /", "rm -rf /"},
      {"rm -r -f \"/\"", "rm -rf /"},
      {"echo ok&&rm -r -f /", "rm -rf /"},
      {"cd /tmp; rm -r -f '/var'", "rm -rf /"},
      {"rm -r -f ./build", std::nullopt},
      {"rm -r /tmp/x", std::nullopt},
      {"rm -f /tmp/x.log", std::nullopt},
      {"rm -r -f -- -/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zero_delete_pattern(c.command), c.pattern) << c.command;
  // The executor's check is stricter about targets: rm with both options is blocked for a plain x,
  // where the table above lets ./build through. It still needs rm as a word of its own, so firm
  // does not match, and ls with the same options passes.
  struct Blocked {
    const char* command;
    bool blocked;
  } executor_cases[] = {
      {"rm -rf x", true},         {"rm -r -f x", true},       {"rm -f -r x", true},
      {"rm --recursive --force x", true}, {"ls; rm -Rf ~", true}, {"rm -r x", false},
      {"rm -f x", false},         {"echo firm -r -f", false}, {"ls -r -f", false},
  };
  for (const auto& c : executor_cases) EXPECT_EQ(executor_command_blocked(c.command), c.blocked) << c.command;
  EXPECT_EQ(answer(run_shell_command(system_programs(), "RMDIR /S /Q C:\\", std::nullopt, std::nullopt, {})),
            "error: Command rejected under zero-deletion system protection: contains `rmdir /s /q c:\\`");
}

TEST(GuardedShell, ShellsAndRecords) {
  const auto programs = without_pwsh();
  // A non-zero exit gives a record with success false, not an error. The byte 0xFF that printf
  // writes is not valid UTF-8, which JSON text must be, so it comes back as U+FFFD (ef bf bd).
  struct Case {
    const char* command;
    std::optional<std::string_view> shell;
    const char* record;
  } cases[] = {
      {"echo hi", "CMD", R"({"stdout":"hi\n","stderr":"","exit_code":0,"success":true})"},
      {"echo $0 | sed 's|.*/||'", "bash", R"({"stdout":"bash\n","stderr":"","exit_code":0,"success":true})"},
      {"echo oops >&2; exit 1", std::nullopt, R"({"stdout":"","stderr":"oops\n","exit_code":1,"success":false})"},
      {"printf '\\377ok'", "sh", "{\"stdout\":\"\xef\xbf\xbdok\",\"stderr\":\"\",\"exit_code\":0,\"success\":true}"},
      {"  echo untrimmed  ", "cmd", R"({"stdout":"untrimmed\n","stderr":"","exit_code":0,"success":true})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(run_shell_command(programs, c.command, std::nullopt, c.shell, {})), c.record) << c.command;
  test::TempDir dir;
  EXPECT_EQ(answer(run_shell_command(programs, "pwd", dir.path().string(), "bash", {})),
            Json({{"stdout", dir.path().string() + "\n"}, {"stderr", ""}, {"exit_code", 0}, {"success", true}}).dump());
  // A missing working folder is an error of the call itself, unlike a command that fails: there is
  // no record, because no command ran.
  EXPECT_EQ(answer(run_shell_command(programs, "pwd", (dir / "missing").string(), "bash", {})),
            "error: Failed to execute command: No such file or directory (os error 2)");
  // PowerShell runs as pwsh where it is installed.
  DesktopPrograms with_pwsh = programs;
  // This lookup claims to find any name under /opt. The checks below compare argument lists and
  // start nothing, so pwsh need not be installed.
  with_pwsh.find = [](std::string_view n) -> std::optional<std::string> { return "/opt/" + std::string(n); };
  EXPECT_EQ(*shell_argv(with_pwsh, std::nullopt, "Get-Date"),
            (std::vector<std::string>{"/opt/pwsh", "-NoProfile", "-NonInteractive", "-Command", "Get-Date"}));
  // A cmd name gets bash even when pwsh can be found.
  EXPECT_EQ(*shell_argv(with_pwsh, "Cmd.exe", "dir"), (std::vector<std::string>{"/opt/bash", "-c", "dir"}));
}

TEST(GuardedShell, TimeAndOutputAreBounded) {
  const auto programs = without_pwsh();
  ShellLimits limits;
  limits.time_limit = std::chrono::milliseconds(400);
  limits.max_output = 1000;
  test::TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  // The grandchild holds the pipes open; the whole group must go.
  auto r = run_shell_command(programs, "(sleep 30; touch " + (dir / "survived").string() + ") & sleep 30", std::nullopt,
                             "bash", limits);
  // Both sleeps last 30 s, so a return within 10 s shows that the call waited for neither.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(r) << r.message();
  EXPECT_FALSE((*r)["success"].get<bool>());
  // 137 is 128 + 9, the shell convention for a process ended by SIGKILL.
  EXPECT_EQ((*r)["exit_code"], 137);
  EXPECT_EQ((*r)["stderr"], "[command stopped after 0.4 s: it ran past the time limit]");
  // The time limit is raised so that the output cap is what acts on the next command.
  limits.time_limit = std::chrono::seconds(20);
  r = run_shell_command(programs, "head -c 100000 /dev/zero | tr '\\0' x", std::nullopt, "bash", limits);
  ASSERT_TRUE(r) << r.message();
  // The stream may run up to 4096 bytes past the cap of 1000, far below the 100000 bytes written.
  // The notice goes to stderr, and a cut output still counts as success.
  EXPECT_LE((*r)["stdout"].get<std::string>().size(), 1000u + 4096u);
  EXPECT_EQ((*r)["stderr"], "[output cut at 1000 bytes per stream]");
  EXPECT_TRUE((*r)["success"].get<bool>());
  limits.time_limit = std::chrono::milliseconds(300);
  auto executor = run_executor_shell(programs, "sleep 20", limits);
  EXPECT_EQ(executor ? *executor : executor.message(), "The command was stopped after 0.3 s: it ran past the time limit");
}

TEST(PaintScript, SpeedSubjectAndWhereTheScriptIs) {
  // No speed means 1, and 0 and -2 are both raised to 0.1. One third needs 16 digits so that the
  // text reads back as the same number.
  struct Speed {
    std::optional<double> in;
    const char* text;
  } speeds[] = {{std::nullopt, "1"}, {0.0, "0.1"}, {-2.0, "0.1"}, {2.5, "2.5"}, {0.5, "0.5"}, {1.0 / 3, "0.3333333333333333"}};
  for (const auto& s : speeds) EXPECT_EQ(paint_speed_text(s.in), s.text);

  test::TempDir dir;
  const fs::path script = dir / "paint_draw.py";
  test::write_file(script, "print('drawn')\n");
  std::vector<std::vector<std::string>> started;
  DesktopPrograms p;
  // The find lambda holds this by reference, so flipping it later changes what the same p finds.
  bool has_python = true;
  p.find = [&](std::string_view n) -> std::optional<std::string> {
    if (!has_python) return std::nullopt;
    return n == "python3" ? std::optional<std::string>("/usr/bin/python3") : std::nullopt;
  };
  // Records the arguments and returns a fixed pid, so no script runs; the script file just has to
  // exist.
  p.start = [&](const std::vector<std::string>& argv) -> Result<std::uint32_t> {
    started.push_back(argv);
    return 321u;
  };
  EXPECT_EQ(answer(start_paint_drawing(p, script, std::nullopt, 2.5)),
            R"({"status":"ok","action":"PAINT_GANESH_AUTOMATION_SPAWNED","pid":321,"subject":"ganesh"})");
  EXPECT_EQ(answer(start_paint_drawing(p, script, "lotus", std::nullopt)),
            R"({"status":"ok","action":"PAINT_GANESH_AUTOMATION_SPAWNED","pid":321,"subject":"lotus"})");
  // The subject appears in the answer but not in the arguments: the two starts differ in speed
  // alone.
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"/usr/bin/python3", script.string(), "--speed", "2.5"},
                                                           {"/usr/bin/python3", script.string(), "--speed", "1"}}));
  EXPECT_EQ(answer(start_paint_drawing(p, dir / "absent.py", std::nullopt, std::nullopt)),
            "error: Could not locate paint_draw.py at " + (dir / "absent.py").string());
  has_python = false;
  EXPECT_EQ(answer(start_paint_drawing(p, script, std::nullopt, std::nullopt)),
            "error: Python interpreter not found on system. Please ensure Python is installed.");
}

TEST(PaintScript, TheShippedScriptPlansInsideItsSquare) {
  const fs::path script = test::build_dir() / "resources/automations/paint_draw.py";
  ASSERT_TRUE(fs::exists(script));
  // The script raises a speed of 0 to 0.1 too, as paint_speed_text does. The unnamed TempDir lives
  // until the end of this statement, so its folder is there for the whole run.
  auto out = test::run_program({"/usr/bin/python3", script.string(), "--plan", "--speed", "0"}, test::isolated_env(test::TempDir().path()));
  ASSERT_EQ(out.exit_code, 0) << out.err;
  Json plan = Json::parse(out.out);
  EXPECT_EQ(plan["speed"], 0.1);
  // Also keeps the loop below from passing on an empty plan.
  ASSERT_GE(plan["strokes"].size(), 5u);
  for (const auto& stroke : plan["strokes"])
    for (const auto& pt : stroke) {
      EXPECT_GE(pt[0].get<double>(), 0.0);
      EXPECT_LE(pt[0].get<double>(), 1.0);
      EXPECT_GE(pt[1].get<double>(), 0.0);
      EXPECT_LE(pt[1].get<double>(), 1.0);
    }
  // Without a paint program it says which package to install.
  test::TempDir home;
  auto env = test::isolated_env(home.path());
  // Python is started by its full path, so this search path hides the paint programs without
  // hiding the interpreter.
  env["PATH"] = "/nonexistent";
  auto none = test::run_program({"/usr/bin/python3", script.string(), "--speed", "1"}, env);
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("no paint program is installed"), std::string::npos) << none.err;
}
}  // namespace guarded_shell_test
