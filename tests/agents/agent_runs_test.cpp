// Agent runs end to end: the real dispatcher, the real child-process layer,
// fake tools that record how they were started and act out scenarios.
#include <gtest/gtest.h>

#include "agent_harness.hpp"
#include "agents/claude_code_cli.hpp"
#include "core/base64.hpp"
#include "core/child_process.hpp"

namespace zem::test {
namespace agent_runs_test {
using namespace zem::agents;
namespace {

class AgentRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_fakes();
    ws_ = agent_root() / "ws";
    fs::create_directories(ws_ / "sub");
    app_.workspace().set_root(ws_);
  }

  static Json run_args(const std::string& call_id, const std::string& prompt, const std::string& sandbox = "read-only") {
    Json a = Json::object();
    a["callId"] = call_id;
    a["prompt"] = prompt;
    a["cwd"] = ".";
    a["sandboxMode"] = sandbox;
    return a;
  }

  fs::path ws_;
  AgentApp app_;
};

const std::vector<std::string> kClaudeHead = {"-p", "PROMPT", "--output-format", "stream-json", "--verbose",
                                              "--include-partial-messages"};

std::vector<std::string> with_head(std::vector<std::string> head, const std::string& prompt,
                                   const std::vector<std::string>& tail) {
  for (auto& a : head)
    if (a == "PROMPT") a = prompt;
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(AgentRunTest, ClaudeArgumentsAndEnvironment) {
  struct Case {
    const char* sandbox;
    Json api_key;
    Json model;
    std::vector<std::string> tail;
    std::string key_env;
  } cases[] = {
      {"workspace-write", nullptr, nullptr, {"--permission-mode", "bypassPermissions"}, "app-env-anthropic-key"},
      {"Workspace-Write", nullptr, nullptr, {"--allowedTools", "Read"}, "app-env-anthropic-key"},
      {"workspace-write ", nullptr, nullptr, {"--allowedTools", "Read"}, "app-env-anthropic-key"},
      {"read-only", nullptr, "   ", {"--allowedTools", "Read"}, "app-env-anthropic-key"},
      {"read-only", nullptr, " opus ", {"--model", "opus", "--allowedTools", "Read"}, "app-env-anthropic-key"},
      {"workspace-write", "  sk-ant-1  ", "sonnet",
       {"--model", "sonnet", "--permission-mode", "bypassPermissions", "--bare"}, "sk-ant-1"},
      {"read-only", " \t ", nullptr, {"--allowedTools", "Read"}, "app-env-anthropic-key"},
  };
  const std::string prompt = "say \"hi\" & echo 100% done\nsecond line 'quoted' $HOME `x`";
  for (const auto& c : cases) {
    reset_fakes();
    Json args = run_args("c1", prompt, c.sandbox);
    if (!c.api_key.is_null()) args["apiKey"] = c.api_key;
    args["model"] = c.model;
    auto answer = app_.call("claude_code_cli_run", args);
    ASSERT_TRUE(answer.ok) << answer.error;
    auto calls = fake_calls("claude");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, with_head(kClaudeHead, prompt, c.tail)) << c.sandbox;
    EXPECT_EQ(calls[0].env_or("ANTHROPIC_API_KEY"), c.key_env) << c.sandbox;
    EXPECT_EQ(calls[0].cwd, ws_.string());
    EXPECT_EQ(calls[0].stdin_text, "");
  }
}

TEST_F(AgentRunTest, GeminiArgumentsAndEnvironment) {
  const fs::path profile = Folders::from_env(process_env()).local / "gemini-api-key";
  struct Case {
    const char* sandbox;
    const char* key;
    Json model;
    std::vector<std::string> tail;
    bool with_key;
  } cases[] = {
      {"workspace-write", "", nullptr, {"yolo", "--skip-trust"}, false},
      {"read-only", "", "auto", {"plan", "--skip-trust"}, false},
      {"", "   ", " auto ", {"plan", "--skip-trust"}, false},
      {"WORKSPACE-WRITE", "", "Auto", {"plan", "--skip-trust", "--model", "Auto"}, false},
      {"read-only", "", "autopilot", {"plan", "--skip-trust", "--model", "autopilot"}, false},
      {"workspace-write", "  AIza-key  ", " gemini-pro ", {"yolo", "--skip-trust", "--model", "gemini-pro"}, true},
  };
  for (const auto& c : cases) {
    reset_fakes();
    Json args = run_args("g1", "explain", c.sandbox);
    args["apiKey"] = c.key;
    args["model"] = c.model;
    auto answer = app_.call("gemini_cli_run", args);
    ASSERT_TRUE(answer.ok) << answer.error;
    auto calls = fake_calls("gemini");
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> want = {"-p", "explain", "--output-format", "stream-json", "--approval-mode"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(calls[0].argv, want) << c.sandbox << "/" << c.key;
    const auto& call = calls[0];
    EXPECT_EQ(call.env_or("GEMINI_CLI_TRUST_WORKSPACE"), "true");
    if (c.with_key) {
      EXPECT_EQ(call.env_or("GEMINI_API_KEY"), "AIza-key");
      EXPECT_EQ(call.env_or("GEMINI_CLI_HOME"), profile.string());
      for (const char* gone : {"GOOGLE_API_KEY", "GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_GENAI_USE_GCA"})
        EXPECT_FALSE(call.has_env(gone)) << gone;
      EXPECT_EQ(read_file(profile / ".gemini/settings.json").find("AIza-key"), std::string::npos);
    } else {
      EXPECT_FALSE(call.has_env("GEMINI_API_KEY"));
      EXPECT_FALSE(call.has_env("GEMINI_CLI_HOME"));
      EXPECT_EQ(call.env_or("GOOGLE_API_KEY"), "app-env-google-key");
    }
  }
  // The key is a required text: null is refused before anything runs.
  Json args = run_args("g2", "explain");
  args["apiKey"] = nullptr;
  EXPECT_EQ(app_.call("gemini_cli_run", args).error,
            "invalid args `apiKey` for command `gemini_cli_run`: invalid type: null, expected a string");
}

TEST_F(AgentRunTest, CodexArgumentsFoldersAndPrompt) {
  // A workspace run, and the same choices in an isolated run.
  set_scenario("codex", "stat -c %a . > \"$rec/mode\"\n");
  struct Case {
    const char* sandbox;
    Json model;
    Json isolated;
    std::vector<std::string> want;
  } cases[] = {
      {"workspace-write", nullptr, nullptr, {"exec", "--json", "--skip-git-repo-check", "--approve-for-me", "--", "-"}},
      {"WORKSPACE-WRITE", " o3 ", false,
       {"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only", "--model", "o3", "--", "-"}},
      {"workspace-write", "  ", true,
       {"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only", "-c", "model_reasoning_effort=\"medium\"",
        "--ephemeral", "--", "-"}},
  };
  const fs::path temp_root = Folders::from_env(process_env()).ensure_temp_root().value();
  for (const auto& c : cases) {
    reset_fakes();
    set_scenario("codex", "stat -c %a . > \"$rec/mode\"\n");
    const bool isolated = c.isolated.is_boolean() && c.isolated.get<bool>();
    if (isolated) app_.workspace().set_root(std::nullopt);  // an isolated run needs no workspace
    Json args = run_args("x1", "fix it", c.sandbox);
    args["model"] = c.model;
    args["isolated"] = c.isolated;
    auto answer = app_.call("codex_cli_run", args);
    app_.workspace().set_root(ws_);
    ASSERT_TRUE(answer.ok) << answer.error;
    auto calls = fake_calls("codex");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, c.want);
    EXPECT_EQ(calls[0].stdin_text, "fix it");
    if (isolated) {
      EXPECT_EQ(fs::path(calls[0].cwd).parent_path(), temp_root);
      EXPECT_TRUE(fs::path(calls[0].cwd).filename().string().starts_with("zem-vision-" + std::to_string(::getpid()) + "-"));
      EXPECT_EQ(calls[0].file("mode"), "700\n");
      EXPECT_FALSE(fs::exists(calls[0].cwd)) << "the isolated folder outlived the run";
    } else {
      EXPECT_EQ(calls[0].cwd, ws_.string());
    }
  }
}

TEST_F(AgentRunTest, CodexPromptOfMegabytesTravelsOnStandardInput) {
  std::string prompt;
  for (int i = 0; prompt.size() < (3u << 20); ++i) prompt += "line " + std::to_string(i) + " with \"quotes\" & 'more' \\ $x\n";
  prompt += "\xC3\xA9 no final newline";
  auto answer = app_.call("codex_cli_run", run_args("big", prompt));
  ASSERT_TRUE(answer.ok) << answer.error;
  auto calls = fake_calls("codex");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].stdin_text, prompt);
  EXPECT_EQ(calls[0].argv.back(), "-");
}

TEST_F(AgentRunTest, OutputLinesBecomeEventsAndDoneComesLast) {
  std::string long_line(3u << 20, 'x');
  write_file(fake_dir() / "long.txt", long_line + "\n");
  set_scenario("claude",
               "printf '%s\\n' '{\"type\":\"system\",\"subtype\":\"init\"}' 'plain text, not JSON' ''\n"
               "printf 'crlf line\\r\\nbad \\xff\\xfe bytes\\n'\n"
               "cat \"$FAKE_AGENT_DIR/long.txt\"\n"
               "printf '%s\\n' '{\"type\":\"result\",\"is_error\":true,\"result\":\"ignored on success\"}'\n"
               "printf 'no newline at the end'\n"
               "echo 'stderr is not forwarded' >&2\n");
  auto answer = app_.call("claude_code_cli_run", run_args("ev", "go"));
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(to_json_text(answer.value), R"({"success":true,"exit_code":0})");

  auto events = app_.events().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "claude-code-cli-done");
  EXPECT_EQ(to_json_text(events.back().payload), R"({"callId":"ev","exitCode":0,"success":true})");
  std::vector<std::string> lines;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "claude-code-cli-output");
    ASSERT_EQ(events[i].payload.begin().key(), "callId");
    EXPECT_EQ(events[i].payload["callId"], "ev");
    for (auto& line : output_lines(events[i].payload)) lines.push_back(std::move(line));
  }
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], R"({"type":"system","subtype":"init"})");
  EXPECT_EQ(lines[1], "plain text, not JSON");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "crlf line");
  EXPECT_EQ(lines[4], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  // A very long line arrives cut at the line cap, and reading goes on.
  EXPECT_EQ(lines[5], std::string(1u << 20, 'x'));
  EXPECT_EQ(lines[7], "no newline at the end");
}

TEST_F(AgentRunTest, FailureMessagesComeFromErrorLinesOrTheErrorTail) {
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "echo 'stderr line " + std::to_string(i) + " " + std::string(40, 'e') + "' >&2\n";
  struct Case {
    const char* command;
    const char* tool;
    std::string script;
    std::string message;
  } cases[] = {
      {"claude_code_cli_run", "claude",
       "echo '{\"type\":\"result\",\"is_error\":true,\"result\":\"first\"}'\n"
       "echo '{\"type\":\"result\",\"is_error\":true,\"result\":\"Invalid API Key \xC2\xB7 Please run /login\"}'\n"
       "echo 'unrelated' >&2; exit 1\n",
       "Claude API key or login is invalid or expired. (Invalid API Key \xC2\xB7 Please run /login)"},
      {"claude_code_cli_run", "claude",
       "echo '{\"type\":\"result\",\"is_error\":true,\"result\":\"\"}'\necho 'Rate limit on stderr' >&2; exit 3\n",
       "claude exited with code 3 and printed no error detail. Run `claude -p \"hi\"` from a terminal in this "
       "workspace to see the real error."},
      {"claude_code_cli_run", "claude",
       "echo '{\"type\":\"result\",\"is_error\":false,\"result\":\"fine\"}'\n"
       "echo '{\"type\":\"result\",\"result\":\"no flag\"}'\necho '  HTTP 429 Too Many Requests  ' >&2; exit 1\n",
       "Claude usage limit or rate limit reached. Please try again later or check your Claude/API plan. (HTTP 429 "
       "Too Many Requests)"},
      {"codex_cli_run", "codex",
       "echo '{\"type\":\"error\",\"message\":\"stream disconnected\"}'\n"
       "echo '{\"type\":\"turn.failed\",\"error\":{\"message\":\"You exceeded your current quota\"}}'\nexit 1\n",
       "Codex usage limit or rate limit reached. Please try again later or check your ChatGPT/API plan. (You "
       "exceeded your current quota)"},
      {"gemini_cli_run", "gemini",
       "echo 'Warning: 256-color support not detected.' >&2\necho 'YOLO mode is enabled. All tool calls will be "
       "approved.' >&2\necho 'Ripgrep is not available. Falling back.' >&2\nexit 1\n",
       "gemini exited with code 1 and printed no error detail. Run `gemini -p \"hi\"` from a terminal in this "
       "workspace to see the real error."},
      {"gemini_cli_run", "gemini",
       "echo 'YOLO mode is enabled.' >&2\necho 'Error: [API_KEY_INVALID] API key not valid. 429' >&2\nexit 41\n",
       "Gemini API key is invalid or expired. (Error: [API_KEY_INVALID] API key not valid. 429)"},
      {"gemini_cli_run", "gemini",
       "echo '{\"type\":\"result\",\"status\":\"error\",\"error\":{\"message\":\"Quota exceeded\"}}'\nexit 1\n",
       "Gemini API quota/rate limit exceeded. Free tier has strict limits on Pro models; switch to 'Default (Auto)' "
       "or 'Gemini 3.1 Flash Lite' in the Model picker. (Quota exceeded)"},
  };
  for (const auto& c : cases) {
    reset_fakes();
    set_scenario(c.tool, c.script);
    Json args = run_args("f", "go");
    if (std::string(c.tool) == "gemini") args["apiKey"] = "";
    auto answer = app_.call(c.command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.message) << c.script;
  }

  // Only the last 40 error lines count, and at most 1,200 characters of them.
  reset_fakes();
  set_scenario("codex", hundred + "exit 2\n");
  auto answer = app_.call("codex_cli_run", run_args("t", "go"));
  std::string tail;
  for (int i = 61; i <= 100; ++i) tail += (i > 61 ? "\n" : "") + ("stderr line " + std::to_string(i) + " " + std::string(40, 'e'));
  EXPECT_EQ(answer.error, "Codex CLI request failed. (" + tail.substr(0, 600) + ")");

  // Error lines do not matter when the tool succeeds.
  reset_fakes();
  set_scenario("codex", "echo '{\"type\":\"error\",\"message\":\"401\"}'\nexit 0\n");
  EXPECT_TRUE(app_.call("codex_cli_run", run_args("ok", "go")).ok);
}

TEST_F(AgentRunTest, WatchdogStopsTheWholeTree) {
  AgentApp app(JsonMap{{"agent_run_watchdog_ms", 700}});
  app.workspace().set_root(ws_);
  set_scenario("claude",
               "sleep 60 & echo $! > \"$rec/grandchild\"\n"
               "echo '{\"type\":\"system\"}'\n"
               "while :; do echo still working; sleep 0.1; done\n");
  auto started = std::chrono::steady_clock::now();
  auto answer = app.call("claude_code_cli_run", run_args("wd", "go"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(answer.error,
            "Claude Code CLI didn't respond within 6 minutes and was stopped. This usually points to a network issue "
            "reaching Anthropic's API from this process \u2014 try again, or run `claude` from a terminal to check "
            "connectivity.");
  auto events = app.events().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(to_json_text(events.back().payload), R"({"callId":"wd","exitCode":-1,"success":false})");
  int done = 0;
  for (const auto& e : events) done += e.name == "claude-code-cli-done";
  EXPECT_EQ(done, 1);
  auto calls = fake_calls("claude");
  ASSERT_EQ(calls.size(), 1u);
  pid_t grandchild = recorded_pid(calls[0], "grandchild");
  EXPECT_TRUE(wait_until([&] { return !process_alive(grandchild); }, std::chrono::seconds(5)));
}

TEST_F(AgentRunTest, CancelKillsTheTreeAndTheRunFails) {
  set_scenario("gemini",
               "sleep 60 & echo $! > \"$rec/grandchild\"\n"
               "setsid sleep 60 & echo $! > \"$rec/escaped\"\n"
               "sleep 60\n");
  Json args = run_args("cx", "go");
  args["apiKey"] = "";
  auto pending = app_.start("gemini_cli_run", args);
  ASSERT_TRUE(wait_for_started("gemini"));
  auto calls = fake_calls("gemini");
  pid_t grandchild = recorded_pid(calls[0], "grandchild");
  pid_t escaped = recorded_pid(calls[0], "escaped");
  ASSERT_TRUE(process_alive(grandchild) && process_alive(escaped));

  EXPECT_TRUE(app_.call("gemini_cli_cancel", Json{{"callId", "cx"}}).value.is_null());
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto answer = pending.get();
  EXPECT_EQ(answer.error,
            "gemini exited with code 137 and printed no error detail. Run `gemini -p \"hi\"` from a terminal in this "
            "workspace to see the real error.");
  EXPECT_EQ(to_json_text(app_.events().events().back().payload), R"({"callId":"cx","exitCode":137,"success":false})");
  EXPECT_TRUE(wait_until([&] { return !process_alive(grandchild) && !process_alive(escaped); }, std::chrono::seconds(5)));
  EXPECT_EQ(app_.state<GeminiCliState>().runs.size(), 0u);

  // Ids that are not running are no error and touch nothing.
  for (const char* cmd : {"gemini_cli_cancel", "claude_code_cli_cancel", "codex_cli_cancel"}) {
    auto again = app_.call(cmd, Json{{"callId", "cx"}});
    EXPECT_TRUE(again.ok && again.value.is_null()) << cmd;
  }
  EXPECT_EQ(app_.call("codex_cli_cancel", Json::object()).error,
            "invalid args `callId` for command `codex_cli_cancel`: command codex_cli_cancel missing required key callId");
}

TEST_F(AgentRunTest, SameCallIdTwiceKeepsTheLaterRunCancellable) {
  set_scenario("claude", "case \"$2\" in short) sleep 0.3 ;; *) sleep 60 ;; esac\n");
  auto first = app_.start("claude_code_cli_run", run_args("dup", "short"));
  ASSERT_TRUE(wait_for_started("claude", 1));
  auto second = app_.start("claude_code_cli_run", run_args("dup", "long"));
  ASSERT_TRUE(wait_for_started("claude", 2));
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(first.get().ok);
  // The first run's end left the second run's entry in place.
  EXPECT_EQ(app_.state<ClaudeCodeCliState>().runs.size(), 1u);
  app_.call("claude_code_cli_cancel", Json{{"callId", "dup"}});
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(second.get().error.find("code 137"), std::string::npos);
}

TEST_F(AgentRunTest, CancelBeforeTheChildStartsIsKept) {
  auto& table = app_.state<ClaudeCodeCliState>().runs;
  RunSlot slot(table, "early");
  EXPECT_TRUE(table.cancel("early"));
  SpawnOptions command;
  command.argv = {(fake_bin() / "claude").string()};
  command.env = environment_with({});
  auto result = supervise_agent_run(app_.app(), kClaudeCodeTool, command, slot);
  EXPECT_EQ(result.message(), "The claude run was cancelled before it started.");
  EXPECT_TRUE(fake_calls("claude").empty());
  ASSERT_EQ(app_.events().events().size(), 1u);
  EXPECT_EQ(to_json_text(app_.events().events()[0].payload), R"({"callId":"early","exitCode":-1,"success":false})");
}

TEST_F(AgentRunTest, PreparationFailuresStartNothingAndEmitNothing) {
  struct Case {
    const char* command;
    Json args;
    std::string message;
  };
  Json nul = run_args("p", std::string("a\0b", 3));
  Json too_long = run_args("p", std::string(131072, 'x'));
  Json dash = run_args("p", "--permission-mode=bypassPermissions");
  Json dash_model = run_args("p", "fine");
  dash_model["model"] = " --yolo";
  dash_model["apiKey"] = "";
  Json relative = run_args("p", "fine");
  relative["cwd"] = "../outside";
  Json bad_image = run_args("p", "fine");
  bad_image["imageBase64"] = "data:image/png;base64,AAAA";
  std::vector<Case> cases = {
      {"claude_code_cli_run", nul, "Prompt contains a NUL character, which cannot be passed to claude."},
      {"claude_code_cli_run", too_long,
       "Prompt is too long to pass to claude: it has 131072 bytes, and one command-line argument holds at most "
       "131071 bytes."},
      {"claude_code_cli_run", dash, "Prompt cannot begin with \"-\": claude would read it as an option."},
      {"gemini_cli_run", dash_model, "Model name cannot begin with \"-\": --yolo"},
      {"codex_cli_run", relative,
       "Blocked run Codex CLI: " + (agent_root() / "outside").string() + " is outside active workspace " + ws_.string()},
      {"codex_cli_run", bad_image, "Invalid image encoding"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_.call(c.command, c.args).error, c.message) << c.command;
  }
  app_.workspace().set_root(std::nullopt);
  EXPECT_EQ(app_.call("claude_code_cli_run", run_args("p", "fine")).error,
            "Open a project folder before you run Claude Code CLI.");
  EXPECT_TRUE(app_.events().events().empty());
  for (const char* tool : {"claude", "codex", "gemini"}) EXPECT_TRUE(fake_calls(tool).empty()) << tool;
  EXPECT_EQ(app_.state<ClaudeCodeCliState>().runs.size(), 0u);
}

TEST_F(AgentRunTest, StartAndSandboxFailuresNameTheTool) {
  // A tool whose interpreter is missing cannot be started.
  fs::path broken = fake_bin() / "codex";
  fs::rename(broken, agent_root() / "codex.saved");
  write_file(broken, "#!/nonexistent/interpreter\n");
  fs::permissions(broken, fs::perms::owner_all);
  auto answer = app_.call("codex_cli_run", run_args("s", "go"));
  fs::rename(agent_root() / "codex.saved", broken);
  EXPECT_EQ(answer.error, "Failed to start codex: No such file or directory (os error 2)");

  testing::fail_next_sandbox_step(2);
  EXPECT_EQ(app_.call("claude_code_cli_run", run_args("s", "go")).error,
            "Failed to sandbox claude: Failed to configure Job Object limits");
  EXPECT_TRUE(fake_calls("claude").empty());

  fs::rename(fake_bin() / "gemini", agent_root() / "gemini.saved");
  Json args = run_args("s", "go");
  args["apiKey"] = "";
  answer = app_.call("gemini_cli_run", args);
  fs::rename(agent_root() / "gemini.saved", fake_bin() / "gemini");
  EXPECT_EQ(answer.error, "gemini CLI not found. Install it first.");
  EXPECT_TRUE(app_.events().events().empty());
}

// A PNG header of the given size followed by damaged pixel data.
std::string png_of(std::uint32_t w, std::uint32_t h) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xFF));
  b += std::string("\x08\x06\0\0\0", 5) + "crc!" + "not really pixels";
  return b;
}

TEST_F(AgentRunTest, ImageRunsWorkInTheirOwnFolderWhichGoesAway) {
  app_.workspace().set_root(std::nullopt);  // an image run needs no workspace
  const std::string picture = png_of(8192, 2441);
  for (const char* prompt : {"describe", "fail"}) {
    reset_fakes();
    set_scenario("codex",
                 "prev=; for a in \"$@\"; do [ \"$prev\" = --image ] && cp \"$a\" \"$rec/picture\"; prev=$a; done\n"
                 "stat -c %a . > \"$rec/mode\"\n"
                 "case \"$(cat \"$rec/stdin\")\" in fail) exit 1 ;; esac\n");
    Json args = run_args("img", prompt, "workspace-write");
    args["imageBase64"] = base64_encode(picture);
    auto answer = app_.call("codex_cli_run", args);
    EXPECT_EQ(answer.ok, std::string(prompt) == "describe") << answer.error;
    auto calls = fake_calls("codex");
    ASSERT_EQ(calls.size(), 1u);
    const auto& argv = calls[0].argv;
    const fs::path folder = calls[0].cwd;
    std::vector<std::string> want = {"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only",
                                     "--ephemeral", "--image", (folder / "selection.png").string(), "--", "-"};
    EXPECT_EQ(argv, want);
    EXPECT_EQ(calls[0].file("picture"), picture);
    EXPECT_EQ(calls[0].file("mode"), "700\n");
    EXPECT_FALSE(fs::exists(folder)) << "the picture folder outlived the run";
  }
}

}  // namespace
}  // namespace agent_runs_test
}  // namespace zem::test
