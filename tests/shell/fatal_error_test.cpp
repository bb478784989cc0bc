/*
 * Starts the fatal_error_child program once for each way of failing, since a fatal error ends the
 * process it happens in. Each run leaves an exit code, a startup log and standard error, and the
 * tests check that these three agree. Where DISPLAY is set, a small script takes the place of the
 * error box and records what it was given.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include "support/test_env.hpp"

namespace zem {
namespace fatal_error_test {
namespace {

namespace fs = std::filesystem;
using test::run_program;

struct ChildRun {
  test::ProcessOutput out;
  std::string log;
  fs::path log_path;
};

// Each run gets its own root, r0, r1 and so on, so one child's log never mixes with another's. The
// extra variables are applied before the log path is worked out, so overriding XDG_RUNTIME_DIR
// also moves the path that is expected.
ChildRun run_child(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
  static int n = 0;
  static test::TempDir dir;
  fs::path root = dir / ("r" + std::to_string(n++));
  auto env = test::isolated_env(root);
  for (auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> argv = {test::test_program("fatal_error_child").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildRun r;
  r.out = run_program(argv, env);
  r.log_path = fs::path(env["XDG_RUNTIME_DIR"]) / "zemora/zemora-startup.log";
  r.log = test::read_file(r.log_path);
  return r;
}

TEST(FatalError, IsLoggedFirstThenShownThenTheProcessEnds) {
  struct Case {
    const char* mode;
    const char* message;
  } cases[] = {
      {"panic-main", "broken invariant on main"},
      {"panic-worker", "broken invariant on a worker"},
      {"exception-worker", "uncaught exception: boom"},
  };
  for (const auto& c : cases) {
    ChildRun r = run_child({c.mode});
    EXPECT_EQ(r.out.exit_code, 101) << c.mode;
    // "panic: panicked at <file>:<line>:<col>:\n<message>\n"
    auto entry = r.log.find("panic: panicked at ");
    ASSERT_NE(entry, std::string::npos) << c.mode << "\n" << r.log;
    // The message must be the very end of the log, so nothing may be written after the entry.
    EXPECT_TRUE(r.log.ends_with(std::string(":\n") + c.message + "\n")) << c.mode << "\n" << r.log;
    // rfind with position 0 tests for a prefix. The child's own first line is still there, so the
    // entry was added to the log and did not replace it.
    EXPECT_EQ(r.log.rfind("child started\n", 0), 0u);
    // No display: the box text goes to standard error.
    std::string box_start = "Zemora encountered an error.\n\npanicked at ";
    EXPECT_EQ(r.out.err.rfind(box_start, 0), 0u) << c.mode << ": " << r.out.err;
    std::string box_end = "\n\nDiagnostic log:\n" + r.log_path.string() + "\n";
    EXPECT_EQ(r.out.err.substr(r.out.err.size() - box_end.size()), box_end) << c.mode;
  }
  ChildRun main = run_child({"panic-main"});
  EXPECT_NE(main.log.find("panic: panicked at tests/shell/programs/fatal_error_child.cpp:"),
            std::string::npos)
      << main.log;
}

TEST(FatalError, TeardownFailureEndsQuietlyWithCodeZero) {
  for (const char* mode : {"teardown", "teardown-inside"}) {
    ChildRun r = run_child({mode});
    EXPECT_EQ(r.out.exit_code, 0) << mode;
    EXPECT_NE(r.log.find("teardown ignored: panicked at "), std::string::npos) << r.log;
    // The search is for "panic: " with colon and blank, which "panicked at" in the teardown line
    // does not match.
    EXPECT_EQ(r.log.find("panic: "), std::string::npos);
    EXPECT_EQ(r.out.err, "");
  }
}

TEST(FatalError, WithoutAMessageTheDescriptionIsTheLocationOnly) {
  ChildRun r = run_child({"no-message"});
  EXPECT_EQ(r.out.exit_code, 101);
  // The line ends right after the column. With a message there would be a colon before the line
  // break.
  EXPECT_NE(r.log.find("panic: panicked at src/x.cpp:1:2\n"), std::string::npos) << r.log;
}

TEST(FatalError, SignalsAreReportedOnAnyThread) {
  // Running out of stack also raises SIGSEGV, and its handler can run only on a separate signal
  // stack, because the thread's own has no room left.
  for (const char* mode : {"segv", "stack-overflow"}) {
    ChildRun r = run_child({mode});
    // 128 plus the signal number, the shell's convention: 128 + 11 = 139.
    EXPECT_EQ(r.out.exit_code, 128 + SIGSEGV) << mode;
    EXPECT_NE(r.log.find("panic: panicked at <signal handler>:\nfatal signal 11 SIGSEGV"),
              std::string::npos)
        << mode << "\n" << r.log;
    EXPECT_NE(r.out.err.find("Zemora encountered an error."), std::string::npos) << mode;
  }
}

TEST(FatalError, AnUnwritableLogStillShowsTheBoxNamingThePath) {
  // /dev/null is a device and not a folder, so nothing can be created below it, whatever rights
  // the tests run with. The box must still name the path that was tried.
  ChildRun r = run_child({"panic-main"}, {{"XDG_RUNTIME_DIR", "/dev/null/cannot"}});
  EXPECT_EQ(r.out.exit_code, 101);
  EXPECT_NE(r.out.err.find("Diagnostic log:\n/dev/null/cannot/zemora/zemora-startup.log"),
            std::string::npos)
      << r.out.err;
}

TEST(FatalError, WithADisplayTheBoxProgramGetsTheText) {
  test::TempDir dir;
  fs::path script = dir / "box.sh";
  fs::path seen = dir / "seen.txt";
  // The script writes its first two arguments with a bar between them, so the check below sees
  // both the option and the start of the text.
  test::write_file(script, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > " + seen.string() + "\n");
  ::chmod(script.c_str(), 0755);
  for (const char* mode : {"panic-worker", "segv"}) {
    ChildRun r = run_child({mode, script.string()}, {{"DISPLAY", ":99"}});
    std::string got = test::read_file(seen);
    EXPECT_EQ(got.rfind("--zemora-error-box|Zemora encountered an error.\n\npanicked at ", 0), 0u)
        << mode << ": " << got;
    // Standard error is only the fallback for a missing display, so the text must not appear there
    // as well.
    EXPECT_EQ(r.out.err.find("Zemora encountered"), std::string::npos) << mode;
    EXPECT_NE(r.out.exit_code, 0);
  }
}

}  // namespace
}  // namespace fatal_error_test
}  // namespace zem
