#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace zem {
namespace {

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
  EXPECT_EQ(cli({"invoke"}).exit_code, 2);
  EXPECT_EQ(cli({"frobnicate"}).exit_code, 2);
}

TEST(Cli, SessionAnswersEveryLineWithItsId) {
  std::string input =
      "{\"id\":1,\"cmd\":\"nope\",\"args\":{}}\n"
      "\n"
      "not json\n"
      "{\"id\":\"two\",\"args\":{}}\n"
      "{\"id\":[3],\"cmd\":\"also_nope\",\"bytesBase64\":\"QQ=\"}\n"
      "{\"id\":{\"k\":4},\"cmd\":\"last_one\"}\n";
  auto out = cli({"session"}, input);
  EXPECT_EQ(out.exit_code, 0);
  auto lines = test::split_lines(out.out);
  ASSERT_EQ(lines.size(), 5u) << out.out;
  EXPECT_EQ(lines[0], "{\"id\":1,\"ok\":false,\"error\":\"Command nope not found\"}");
  EXPECT_TRUE(lines[1].starts_with("{\"id\":null,\"ok\":false,\"error\":\"invalid request line: ")) << lines[1];
  EXPECT_EQ(lines[2], "{\"id\":\"two\",\"ok\":false,\"error\":\"invalid request line: \\\"cmd\\\" must be a string\"}");
  EXPECT_EQ(lines[3], "{\"id\":[3],\"ok\":false,\"error\":\"invalid request line: Invalid padding\"}");
  EXPECT_EQ(lines[4], "{\"id\":{\"k\":4},\"ok\":false,\"error\":\"Command last_one not found\"}");
}

}  // namespace
}  // namespace zem
