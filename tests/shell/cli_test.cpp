/*
 * Runs the command line program as a child process and checks its output and exit code, for single
 * calls through invoke and for a session fed line by line on standard input. A last test reads the
 * dynamic loader's own trace to see which libraries a command pulls in.
 */
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace zem {
namespace cli_test {
namespace {

// The folder is static, so all calls made through this helper share one isolated home, and what
// one leaves there the next can see.
test::ProcessOutput cli(const std::vector<std::string>& args, const std::string& input = {}) {
  static test::TempDir dir;
  std::vector<std::string> argv = {test::cli_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_program(argv, test::isolated_env(dir.path()), input);
}

TEST(Cli, InvokePrintsOneAnswerLineAndExitsByOutcome) {
  auto unknown = cli({"invoke", "no_such_command", "{}"});
  EXPECT_EQ(unknown.out, "{\"ok\":false,\"error\":\"Command no_such_command not found\"}\n");
  EXPECT_EQ(unknown.exit_code, 1);
  auto bad_json = cli({"invoke", "no_such_command", "{oops"});
  EXPECT_EQ(bad_json.exit_code, 1);
  EXPECT_NE(bad_json.out.find("invalid JSON payload"), std::string::npos);
  // Exit code 2 is for a call that is wrong in form, with the command name missing or the
  // subcommand unknown. A well-formed call whose answer is an error ends with 1.
  EXPECT_EQ(cli({"invoke"}).exit_code, 2);
  EXPECT_EQ(cli({"frobnicate"}).exit_code, 2);
}

TEST(Cli, SessionAnswersEveryLineWithItsId) {
  // Six lines go in and five answers come out, because the blank line is skipped. An id may be any
  // JSON value, and a line that is not JSON is answered with a null id.
  std::string input =
      "{\"id\":1,\"cmd\":\"nope\",\"args\":{}}\n"
      "\n"
      "not json\n"
      "{\"id\":\"two\",\"args\":{}}\n"
      "{\"id\":[3],\"cmd\":\"also_nope\",\"bytesBase64\":\"QQ=\"}\n"
      "{\"id\":{\"k\":4},\"cmd\":\"last_one\"}\n";
  auto out = cli({"session"}, input);
  // Each answer here is an error, yet the session ends with 0: failures are reported in the
  // answers, not in the exit code.
  EXPECT_EQ(out.exit_code, 0);
  auto lines = test::split_lines(out.out);
  ASSERT_EQ(lines.size(), 5u) << out.out;
  EXPECT_EQ(lines[0], "{\"id\":1,\"ok\":false,\"error\":\"Command nope not found\"}");
  EXPECT_TRUE(lines[1].starts_with("{\"id\":null,\"ok\":false,\"error\":\"invalid request line: ")) << lines[1];
  EXPECT_EQ(lines[2], "{\"id\":\"two\",\"ok\":false,\"error\":\"invalid request line: \\\"cmd\\\" must be a string\"}");
  // "QQ=" lacks one padding sign; "QQ==" would be valid. The id is still echoed, though the line
  // is refused.
  EXPECT_EQ(lines[3], "{\"id\":[3],\"ok\":false,\"error\":\"invalid request line: Invalid padding\"}");
  EXPECT_EQ(lines[4], "{\"id\":{\"k\":4},\"ok\":false,\"error\":\"Command last_one not found\"}");
}

// The harness starts without the desktop session's client libraries and
// opens them only for a command that needs them, with the same answer the
// backend gives when linked in.
TEST(Cli, DesktopSessionLibrariesAreOpenedOnlyWhenACommandNeedsThem) {
  static test::TempDir dir;
  auto env = test::isolated_env(dir.path());
  // With this setting glibc's loader reports the files it opens on standard error, which is what
  // loaded() searches.
  env["LD_DEBUG"] = "files";
  // Without DISPLAY the screen capture below ends in a fixed error, whatever desktop the tests run
  // on.
  env.erase("DISPLAY");
  auto loaded = [](const std::string& err, const std::string& name) {
    return err.find(name) != std::string::npos;  // the loader names each file it opens
  };
  const std::vector<std::string> session_libraries = {"libpulse.so", "libgio-2.0.so", "libX11.so",
                                                      "libgtk-3.so", "libwebkit2gtk", "zemora-cli-desktop.so"};
  auto plain = test::run_program({test::cli_path().string(), "invoke", "get_home_dir"}, env);
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  for (const auto& lib : session_libraries) EXPECT_FALSE(loaded(plain.err, lib)) << lib;
  // Nor libcrypto, which only hashing, sealing and signature checks need.
  EXPECT_FALSE(loaded(plain.err, "libcrypto.so")) << plain.err.substr(0, 2000);

  auto capture = test::run_program({test::cli_path().string(), "invoke", "elvy_capture_screen", "{}"}, env);
  EXPECT_EQ(capture.out,
            "{\"ok\":false,\"error\":\"Could not list the displays: no X display to read (DISPLAY is not set; "
            "screen capture needs an X11 session)\"}\n");
  EXPECT_TRUE(loaded(capture.err, "zemora-cli-desktop.so")) << capture.err.substr(0, 2000);
  EXPECT_TRUE(loaded(capture.err, "libX11.so")) << capture.err.substr(0, 2000);
}

}  // namespace
}  // namespace cli_test
}  // namespace zem
