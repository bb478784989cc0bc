// Detection, sign-in and installation of the agent tools, against fake tools
// (and a fake npm and terminal) that record how they were started.
#include <gtest/gtest.h>

#include "agent_harness.hpp"
#include "agents/agent_tool_detection.hpp"

namespace zem::test {
namespace agent_tools_test {
using namespace zem::agents;
namespace {

// Runs one command in the harness program with the isolated environment, a
// chosen npm prefix (its bin folder first on the tool PATH) and extras.
struct CliAnswer {
  // Lines that carry an "event" key, in the order they were printed; they never touch ok, value or
  // error.
  std::vector<Json> events;
  // Stays false when the program prints no answer line, so a run that dies early reads as a failed
  // call with an empty error.
  bool ok = false;
  // Holds the error payload instead of a result when ok is false.
  Json value;
  std::string error;  // the message of a failed call
};

// Each call starts a new process, so settings can reach it only through the environment and the
// arguments. The answer is read from standard output alone, one JSON document per line; the exit
// code is not looked at.
CliAnswer invoke(const std::string& name, const Json& args, const fs::path& npm_prefix,
                 const std::map<std::string, std::string>& extra = {}) {
  auto env = isolated_env(agent_root());
  env["NPM_CONFIG_PREFIX"] = npm_prefix.string();
  env["FAKE_AGENT_DIR"] = fake_dir().string();
  // Applied last, so an extra can replace any variable set above, including the npm prefix.
  for (const auto& [k, v] : extra) env[k] = v;
  auto out = run_program({cli_path().string(), "invoke", name, to_json_text(args)}, env);
  CliAnswer a;
  for (const auto& line : split_lines(out.out)) {
    auto j = Json::parse(line);
    if (j.contains("event")) a.events.push_back(j);
    else {
      // A line without "event" is the answer. Were there several, the last one would win.
      a.ok = j["ok"].get<bool>();
      a.value = a.ok ? j["value"] : j["error"];
      // An error that is not a plain string is kept as its JSON text, so tests can compare every
      // failure as a string.
      if (!a.ok) a.error = a.value.is_string() ? a.value.get<std::string>() : to_json_text(a.value);
    }
  }
  return a;
}

class AgentToolsTest : public ::testing::Test {
 protected:
  // The fakes keep their records and scenarios outside dir_, so a new fixture object alone would
  // not clear what an earlier test left.
  void SetUp() override { reset_fakes(); }
  TempDir dir_;
};

// An account is reported only when the selected type is exactly "oauth-personal", case included,
// and "active" is a string with something other than blanks in it. A missing or unreadable file
// gives no account rather than an error.
TEST_F(AgentToolsTest, GeminiAccountNeedsPersonalSignIn) {
  const fs::path profile = dir_.path();
  struct Case {
    const char* settings;  // nullptr: no file
    const char* accounts;
    Json account;
  } cases[] = {
      {R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", R"({"active":"me@example.com","old":[]})",
       "me@example.com"},
      {R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", R"({"active":"  spaced@example.com "})",
       "  spaced@example.com "},
      {R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})", R"({"active":"me@example.com"})", nullptr},
      {R"({"security":{"auth":{"selectedType":"Oauth-Personal"}}})", R"({"active":"me@example.com"})", nullptr},
      {R"({"security":{"auth":{}}})", R"({"active":"me@example.com"})", nullptr},
      {nullptr, R"({"active":"me@example.com"})", nullptr},
      {"not json", R"({"active":"me@example.com"})", nullptr},
      {R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", R"({"active":null})", nullptr},
      {R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", R"({"active":"   "})", nullptr},
      {R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", R"({"active":7})", nullptr},
      {R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", R"({})", nullptr},
      {R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // A nullptr row means the file must be absent, so the files of the row before have to go
    // first.
    fs::remove_all(profile / ".gemini");
    if (c.settings) write_file(profile / ".gemini/settings.json", c.settings);
    if (c.accounts) write_file(profile / ".gemini/google_accounts.json", c.accounts);
    auto account = gemini_google_account(profile);
    EXPECT_EQ(account ? Json(*account) : Json(nullptr), c.account) << (c.settings ? c.settings : "-");
  }
}

// Signed in means that the credentials file exists; its content here is just "{}". A blank
// CODEX_HOME falls back to HOME/.codex, a set one is reported as given, trailing slash included,
// and without HOME the folder becomes the relative ".codex".
TEST_F(AgentToolsTest, AuthStatusLooksForTheCredentialsFile) {
  const std::string home = (dir_.path() / "h").string();
  // Only the Claude file is placed under this home, so the Codex rows that fall back to HOME must
  // report false.
  write_file(dir_.path() / "h/.claude/.credentials.json", "{}");
  write_file(dir_.path() / "codexhome/auth.json", "{}");
  struct Case {
    std::map<std::string, std::string> env;
    std::string codex;
  } cases[] = {
      {{{"HOME", home}}, R"({"authed":false,"home":")" + home + R"(/.codex"})"},
      {{{"HOME", home}, {"CODEX_HOME", "   "}}, R"({"authed":false,"home":")" + home + R"(/.codex"})"},
      {{{"HOME", home}, {"CODEX_HOME", (dir_.path() / "codexhome").string() + "/"}},
       R"({"authed":true,"home":")" + (dir_.path() / "codexhome").string() + R"(/"})"},
      {{}, R"({"authed":false,"home":".codex"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(codex_auth_status(fixed_env(c.env))), c.codex);
  EXPECT_EQ(to_json_text(claude_code_auth_status(fixed_env({{"HOME", home}}))),
            R"({"authed":true,"home":")" + home + R"(/.claude"})");
  EXPECT_EQ(to_json_text(claude_code_auth_status(fixed_env({}))), R"({"authed":false,"home":".claude"})");
}

TEST_F(AgentToolsTest, DetectionReadsTheFakesVersion) {
  // The blanks around the version check that detection trims it before reporting.
  set_scenario("codex", "[ \"$1\" = --version ] && echo '  codex-cli 1.2.3  '\n");
  // Nothing on standard output and exit code 1: the version must then come from standard error,
  // and the failure must not discard it.
  set_scenario("claude", "[ \"$1\" = --version ] && { echo 'only on stderr' >&2; exit 1; }\n");
  // These files go into home_dir(), which the started program sees as its home, and not into dir_;
  // that is why the test removes them itself at the end.
  write_file(home_dir() / ".gemini/settings.json", R"({"security":{"auth":{"selectedType":"oauth-personal"}}})");
  write_file(home_dir() / ".gemini/google_accounts.json", R"({"active":"dev@example.com"})");
  const fs::path prefix = agent_root() / "npm-prefix";
  auto codex = invoke("codex_cli_detect", Json::object(), prefix);
  EXPECT_EQ(to_json_text(codex.value),
            R"({"installed":true,"path":")" + (fake_bin() / "codex").string() + R"(","version":"codex-cli 1.2.3"})");
  auto claude = invoke("claude_code_cli_detect", Json::object(), prefix);
  EXPECT_EQ(claude.value["version"], "only on stderr");
  // Without the tool the account is still reported.
  auto gemini = invoke("gemini_cli_detect", Json::object(), dir_.path() / "empty-prefix");
  // A missing tool gives empty strings for path and version, not absent keys.
  EXPECT_EQ(to_json_text(gemini.value), R"({"installed":false,"path":"","version":"","googleAccount":"dev@example.com"})");
  fs::remove_all(home_dir() / ".gemini");
}

// The request starts the program named by TERMINAL, which gets "-e", a shell and a script. The
// fake drops "-e" with shift and runs the rest, so the script really starts the fake tool and both
// launches can be checked.
TEST_F(AgentToolsTest, SignInOpensATerminalRunningTheToolsOwnSignIn) {
  install_fake(dir_.path() / "bin", "fake-terminal");
  // The terminal runs what it was given, with a shell that ends at once.
  set_scenario("fake-terminal", "shift; SHELL=/bin/true \"$@\"\n");
  const std::map<std::string, std::string> env = {{"TERMINAL", (dir_.path() / "bin/fake-terminal").string()}};
  const fs::path prefix = agent_root() / "npm-prefix";
  struct Case {
    Json args;
    std::string script;
    const char* tool;
    std::vector<std::string> tool_argv;
  } cases[] = {
      {{{"tool", "codex"}}, "codex login", "codex", {"login"}},
      {{{"tool", "claude-code"}, {"signOut", nullptr}}, "claude auth login", "claude", {"auth", "login"}},
      {{{"tool", "gemini"}, {"signOut", false}},
       "echo '[Zemora] In Gemini CLI, type /auth to sign in with Google or switch login.'; gemini", "gemini", {}},
      {{{"tool", "gemini"}, {"signOut", true}},
       "echo '[Zemora] In Gemini CLI, type /auth signout. For older Gemini CLI versions use /logout.'; gemini",
       "gemini", {}},
  };
  for (const auto& c : cases) {
    // Without a reset for each case, the count of one terminal call and the index 0 below would
    // pick up earlier cases.
    reset_fakes();
    set_scenario("fake-terminal", "shift; SHELL=/bin/true \"$@\"\n");
    auto answer = invoke("cli_open_login", c.args, prefix, env);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(answer.value.is_null());
    // The tool runs in a process below the terminal, so its record may appear after the answer has
    // arrived. Reading fake_calls(c.tool)[0] without this wait could index an empty list.
    ASSERT_TRUE(wait_for_started(c.tool)) << c.script;
    auto terminal = fake_calls("fake-terminal");
    ASSERT_EQ(terminal.size(), 1u);
    // The script ends by becoming an interactive shell, which keeps a real window open after the
    // tool exits. For the first case the last argument is: codex login; exec "${SHELL:-/bin/sh}".
    EXPECT_EQ(terminal[0].argv,
              (std::vector<std::string>{"-e", "/bin/sh", "-c", c.script + "; exec \"${SHELL:-/bin/sh}\""}));
    EXPECT_EQ(terminal[0].cwd, home_dir().string());
    // The script calls the tool by its bare name, so the tool's folder must lead the PATH that the
    // terminal inherits.
    EXPECT_TRUE(terminal[0].env_or("PATH").starts_with(fake_bin().string() + ":"));
    EXPECT_EQ(fake_calls(c.tool)[0].argv, c.tool_argv);
  }

  // Signing out is accepted for gemini alone, and tool ids must match exactly: "claude" is the
  // command, while the id is "claude-code".
  struct Refusal {
    Json args;
    std::string message;
  } refusals[] = {
      {{{"tool", "codex"}, {"signOut", true}}, "This CLI uses the API-key connection form."},
      {{{"tool", "claude-code"}, {"signOut", true}}, "This CLI uses the API-key connection form."},
      {{{"tool", "claude"}}, "This CLI uses the API-key connection form."},
      {{{"tool", "Gemini"}}, "This CLI uses the API-key connection form."},
  };
  reset_fakes();
  for (const auto& r : refusals) EXPECT_EQ(invoke("cli_open_login", r.args, prefix, env).error, r.message);
  // The id is valid here but the prefix holds no tool; the message names the command, claude, and
  // not the id.
  EXPECT_EQ(invoke("cli_open_login", {{"tool", "claude-code"}}, dir_.path() / "empty-prefix", env).error,
            "Install claude CLI first, then recheck.");
  // Counts from the reset before the refusals, so it proves that none of them opened a terminal.
  EXPECT_TRUE(fake_calls("fake-terminal").empty());
}

TEST_F(AgentToolsTest, CodexSignsInWithTheKeyOnStandardInput) {
  // The limit of one second keeps the hanging case short, but it also applies to every other login
  // made through this app.
  AgentApp app(JsonMap{{"codex_login_timeout_secs", 1}});
  EXPECT_TRUE(app.call("codex_cli_login_with_key", {{"key", "  sk-live-123 \t"}}).value.is_null());
  auto calls = fake_calls("codex");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"login", "--with-api-key"}));
  // The key is trimmed and ended with one newline, and it appears nowhere in the arguments checked
  // above.
  EXPECT_EQ(calls[0].stdin_text, "sk-live-123\n");

  struct Case {
    const char* key;
    std::string script;
    std::string message;
  } cases[] = {
      {" \n ", "", "API key is required"},
      {"sk-live-123", "echo '  Error: sk-live-123 is not a valid key  '; exit 1\n", "Error: [hidden] is not a valid key"},
      {"sk-live-123", "echo 'ignored'; echo 'bad key sk-live-123, and again sk-live-123' >&2; exit 1\n",
       "bad key [hidden], and again [hidden]"},
      {"sk-live-123", "exit 4\n", "codex login failed"},
      {"sk-live-123", "sleep 30 & echo $! > \"$rec/grandchild\"\nsleep 30\n",
       "codex login did not finish within 1 second and was stopped."},
  };
  // A failed login reports standard error if there is any, otherwise standard output, trimmed and
  // with every occurrence of the key replaced by [hidden]. With no output at all a general message
  // is used.
  for (const auto& c : cases) {
    reset_fakes();
    set_scenario("codex", c.script);
    EXPECT_EQ(app.call("codex_cli_login_with_key", {{"key", c.key}}).error, c.message);
  }
  // Depends on the hanging case being the last row: its records are the ones left after the final
  // reset.
  pid_t grandchild = recorded_pid(fake_calls("codex")[0], "grandchild");
  // The timeout must also end the background sleep that the tool started, not just the tool. Left
  // alone it would run for 30 seconds, well past this wait of 5, so it cannot pass by ending on
  // its own.
  EXPECT_TRUE(wait_until([&] { return !process_alive(grandchild); }, std::chrono::seconds(5)));
}

TEST_F(AgentToolsTest, InstallRunsNpmAndLocatesTheTool) {
  const fs::path prefix = dir_.path() / "prefix";
  // Only npm is placed in this prefix, so a codex found there afterwards must have come from the
  // install.
  install_fake(prefix / "bin", "npm");
  // A successful fake install puts a fake tool into the prefix that answers
  // --version.
  set_scenario("codex", "[ \"$1\" = --version ] && echo 'codex-cli 9.9.9'\n");
  // The copy answers as codex because of the name it is given, using the scenario set above.
  // FAKE_SOURCE reaches the script through invoke's extras.
  set_scenario("npm", "cp \"$FAKE_SOURCE\" \"$NPM_CONFIG_PREFIX/bin/codex\"\necho 'added 1 package in 2s'\n");
  auto ok = invoke("cli_install", {{"tool", "codex"}}, prefix, {{"FAKE_SOURCE", fake_source().string()}});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(to_json_text(ok.value), R"({"ok":true,"tool":"codex","package":"@openai/codex","path":")" +
                                        (prefix / "bin/codex").string() +
                                        R"(","version":"codex-cli 9.9.9","log":"added 1 package in 2s"})");
  auto npm = fake_calls("npm");
  ASSERT_EQ(npm.size(), 1u);
  EXPECT_EQ(npm[0].argv, (std::vector<std::string>{"install", "-g", "@openai/codex", "--allow-scripts=@openai/codex"}));
  EXPECT_TRUE(npm[0].env_or("PATH").starts_with((prefix / "bin").string() + ":"));

  struct Case {
    const char* tool;
    std::string script;
    std::string message;
  } cases[] = {
      {"claude", "", "Unknown CLI tool id: claude"},
      {"Codex", "", "Unknown CLI tool id: Codex"},
      {"gemini", "exit 1\n", "npm install -g @google/gemini-cli failed."},
      {"gemini", "echo '  npm warn deprecated glob ' ; echo 'npm error code E404' >&2; exit 1\n",
       "npm warn deprecated glob\nnpm error code E404"},
      {"claude-code", "exit 0\n",
       "@anthropic-ai/claude-code installed, but `claude` is still not on PATH. You may need to restart Zemora so it "
       "picks up the updated PATH.\n\n"},
  };
  // Unlike the key login, a failed install reports both streams, standard output first, joined by
  // a newline and trimmed. An npm that exits with 0 still counts as a failure when the tool cannot
  // be found afterwards.
  for (const auto& c : cases) {
    reset_fakes();
    set_scenario("npm", c.script);
    EXPECT_EQ(invoke("cli_install", {{"tool", c.tool}}, prefix).error, c.message) << c.tool;
  }

  // A tool that lands in a known place outside PATH is still found.
  reset_fakes();
  set_scenario("npm", "mkdir -p \"$HOME/.claude/local\" && cp \"$FAKE_SOURCE\" \"$HOME/.claude/local/claude\"\n");
  auto known = invoke("cli_install", {{"tool", "claude-code"}}, prefix, {{"FAKE_SOURCE", fake_source().string()}});
  // Removed before the ASSERT, which would leave the test early and let the fake claude stay in
  // the home for later tests. The path check below compares text only and does not need the file.
  fs::remove_all(home_dir() / ".claude");
  ASSERT_TRUE(known.ok) << known.error;
  EXPECT_EQ(known.value["path"], (home_dir() / ".claude/local/claude").string());
  EXPECT_EQ(known.value["log"], "");

  EXPECT_EQ(invoke("cli_installer_npm_available", Json::object(), prefix).value, true);
}

}  // namespace
}  // namespace agent_tools_test
}  // namespace zem::test
