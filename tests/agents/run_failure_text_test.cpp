// How a failed run is worded: the headline rules of each tool, the detail
// taken from an error line or the error tail, and the character caps.
#include <gtest/gtest.h>

#include "agents/agent_run_supervision.hpp"
#include "agents/claude_code_cli.hpp"
#include "agents/codex_cli.hpp"
#include "agents/gemini_cli.hpp"

namespace zem {
namespace run_failure_text_test {
using namespace zem::agents;
namespace {

// Cuts the trailing " (detail)" off the message and leaves the headline. If the detail is not
// there, the whole message comes back in angle brackets, which matches no expected headline and
// shows the full text in the failure.
std::string headline_of(const AgentTool& tool, const std::string& detail) {
  std::string message = describe_run_failure(tool, detail, {}, 1);
  auto open = message.rfind(" (" + detail + ")");
  return open == std::string::npos ? "<" + message + ">" : message.substr(0, open);
}

// Several details match more than one rule, which fixes the order. "HTTP 401 and also 429" must
// give the login headline and not the limit one, and for Gemini the retired sign-in route comes
// before an invalid key, which comes before the quota. Letter case does not matter. The rules
// differ by tool: "overloaded" is a limit for Claude but only a general failure for Codex.
TEST(RunFailureText, HeadlineRulesInOrder) {
  struct Case {
    const AgentTool* tool;
    const char* detail;
    const char* headline;
  } cases[] = {
      {&kClaudeCodeTool, "Invalid API KEY", "Claude API key or login is invalid or expired."},
      {&kClaudeCodeTool, "authentication_failed", "Claude API key or login is invalid or expired."},
      {&kClaudeCodeTool, "HTTP 401 and also 429", "Claude API key or login is invalid or expired."},
      {&kClaudeCodeTool, "Rate Limit hit",
       "Claude usage limit or rate limit reached. Please try again later or check your Claude/API plan."},
      {&kClaudeCodeTool, "API is Overloaded",
       "Claude usage limit or rate limit reached. Please try again later or check your Claude/API plan."},
      {&kClaudeCodeTool, "This folder has not been trusted",
       "Claude Code refused to run in this workspace (trust check) \u2014 this should not happen; report it."},
      {&kClaudeCodeTool, "socket hang up", "Claude Code CLI request failed."},
      {&kCodexTool, "Incorrect API key provided", "Codex API key or login is invalid or expired."},
      {&kCodexTool, "You've hit your usage limit",
       "Codex usage limit or rate limit reached. Please try again later or check your ChatGPT/API plan."},
      {&kCodexTool, "Not inside a trusted directory and --skip-git-repo-check was not specified.",
       "Codex refused to run in this workspace (trust check) \u2014 this should not happen; report it."},
      {&kCodexTool, "overloaded", "Codex CLI request failed."},
      {&kGeminiTool, "This is NO LONGER SUPPORTED FOR GEMINI CODE ASSIST FOR INDIVIDUALS; API key not valid",
       "Google retired this Gemini CLI sign-in route for individual Code Assist accounts. Use a Gemini API key in "
       "the Gemini tab."},
      {&kGeminiTool, "api key not valid, status 429", "Gemini API key is invalid or expired."},
      {&kGeminiTool, "Quota exceeded for metric",
       "Gemini API quota/rate limit exceeded. Free tier has strict limits on Pro models; switch to 'Default (Auto)' "
       "or 'Gemini 3.1 Flash Lite' in the Model picker."},
      {&kGeminiTool, "ModelNotFound: gemini-1.0-pro",
       "Selected Gemini model is deprecated or unavailable. Please switch to 'Default (Auto)' or 'Gemini 3.1 Flash "
       "Lite' in the Model picker."},
      {&kGeminiTool, "PERMISSION_DENIED",
       "Gemini API key doesn't have permission for this request. Check the key's project/API access."},
      {&kGeminiTool, "TypeError: fetch failed",
       "Gemini CLI network request failed. Google's API service temporarily timed out or failed to connect \u2014 "
       "please retry."},
      {&kGeminiTool, "something else", "Gemini CLI request failed."},
  };
  for (const auto& c : cases) EXPECT_EQ(headline_of(*c.tool, c.detail), c.headline) << c.detail;
}

// The detail argument has three states: text is used as it is, an empty string means there was an
// error line without text, and nullopt lets the tail speak. With the empty string the 401 in the
// tail is ignored, so the message gives the exit code and a command to try.
TEST(RunFailureText, DetailSourcesAndCaps) {
  // The error line's text wins over the tail, even when it is empty.
  EXPECT_EQ(describe_run_failure(kCodexTool, std::string(), {"401 on stderr"}, -5),
            "codex exited with code -5 and printed no error detail. Run `codex exec --json --sandbox read-only "
            "\"hi\"` from a terminal in this workspace to see the real error.");
  // Blank tail lines are dropped and the rest is trimmed before it is quoted, and the headline is
  // then chosen from that text.
  EXPECT_EQ(describe_run_failure(kCodexTool, std::nullopt, {"  ", "  401 on stderr \n"}, 1),
            "Codex API key or login is invalid or expired. (401 on stderr)");

  // The tail is capped at 1,200 characters, the message at 600 of them
  // (characters, not bytes).
  std::vector<std::string> tail(40, std::string(100, 'a') + "\u00e9");
  // Each tail line is 101 characters but 102 bytes, so a cap counted in bytes would cut earlier.
  // With its newline a line takes 102 characters: 600 characters are five whole lines (510) and 90
  // letters of the sixth, or 605 bytes.
  std::string message = describe_run_failure(kClaudeCodeTool, std::nullopt, tail, 1);
  std::string joined;
  for (int i = 0; i < 40; ++i) joined += (i ? "\n" : "") + tail[0];
  EXPECT_EQ(message, "Claude Code CLI request failed. (" + first_chars(joined, 600) + ")");
  // Checks the helper that the expectation above relies on: 102 characters are 100 letters, the
  // accented one and the newline.
  EXPECT_EQ(first_chars(joined, 102), std::string(100, 'a') + "\u00e9\n");

  // The 429 starts right after character 1,200. If the headline were chosen before the tail is
  // cut, this would be reported as a usage limit.
  std::string beyond = first_chars(joined, 1200) + "429";
  EXPECT_EQ(describe_run_failure(kClaudeCodeTool, std::nullopt, {beyond}, 1).find("usage limit"), std::string::npos)
      << "text past 1,200 characters of the tail must not pick the headline";

  // Gemini leaves its noise lines out of the tail.
  EXPECT_EQ(describe_run_failure(kGeminiTool, std::nullopt,
                                 {"Warning: 256-color support not detected", "YOLO mode is enabled", "real error",
                                  "Ripgrep is not available"},
                                 1),
            "Gemini CLI request failed. (real error)");
  // The match is case-sensitive and starts at the first character: a missing last letter, a
  // leading space or lower case all make the line count as real output, so it stays in the error
  // text.
  EXPECT_TRUE(is_gemini_stderr_noise("YOLO mode is enabled"));
  EXPECT_FALSE(is_gemini_stderr_noise("YOLO mode is enable"));
  EXPECT_FALSE(is_gemini_stderr_noise(" YOLO mode is enabled"));
  EXPECT_FALSE(is_gemini_stderr_noise("yolo mode is enabled, all approved"));
}

}  // namespace
}  // namespace run_failure_text_test
}  // namespace zem
