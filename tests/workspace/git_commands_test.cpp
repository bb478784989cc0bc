// The git commands as the web views call them: argument keys, answers and
// the clone's time limit setting, through the app's own registry.
#include "app/all_commands.hpp"
#include "workspace/git_commands.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "git_fixtures.hpp"
#include "ipc/dispatcher.hpp"

namespace zem {
namespace git_commands_test {
using namespace zem::workspace;
namespace {

namespace fs = std::filesystem;
using ipc::Reply;
using test::git_ok;
using test::write_file;

// The names the web views use; each must have both a catalogue entry and a handler.
constexpr const char* kGitCommands[] = {
    "git_status",      "git_log",           "git_diff",          "git_branches",
    "git_get_remotes", "git_stage",         "git_unstage",       "git_stage_all",
    "git_unstage_all", "git_discard_file",  "git_commit",        "git_init",
    "git_create_branch", "git_checkout_branch", "git_set_remote", "git_push",
    "git_pull",        "git_push_authenticated", "git_push_with_token", "git_pull_authenticated",
    "git_clone"};

// Runs git commands through the catalogue and the registry with JSON payloads, without a real web
// view. The handlers find the settings and the active workspace in `app_`, so both must be in
// place before the first call.
class GitCommandsTest : public test::GitTest {
 protected:
  void SetUp() override {
    JsonMap file = JsonMap::object();
    // One second is short enough for the time-limit test to wait out, but it applies to any clone
    // made in this fixture.
    file["git_clone_time_limit_secs"] = 1;
    app_ = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), nullptr,
                                            std::make_shared<const Settings>(Settings::from(file, fixed_env({}))),
                                            Folders{});
    // The active workspace is registered as shared state, which is where handlers look it up by
    // type.
    state_ptr_ = std::make_shared<guard::ActiveWorkspaceState>(ws());
    app_->states().manage(state_ptr_);
  }

  // Sends one command and returns its answer. The callback stores into a local variable by
  // reference, so this relies on the handler answering before `run_entry` returns.
  Reply call(const std::string& name, const char* json) {
    const ipc::CatalogueEntry* entry = ipc::find_command(name);
    // `EXPECT` is used because the `ASSERT` macros return without a value, which does not compile
    // in a function that returns `Reply`.
    EXPECT_NE(entry, nullptr) << name;
    Reply reply;
    ipc::CommandCall c;
    c.name = name;
    c.payload = parse_json(json).value();
    c.app = app_;
    c.answer = ipc::AnswerChannel([&](Reply r) { reply = std::move(r); }, name);
    ipc::run_entry(*entry, app::all_commands().handler(*entry), c);
    return reply;
  }
  Reply call(const std::string& name, const Json& payload) { return call(name, to_json_text(payload).c_str()); }

  std::shared_ptr<ipc::AppHandle> app_;
  std::shared_ptr<guard::ActiveWorkspaceState> state_ptr_;
};

TEST_F(GitCommandsTest, EveryGitCommandIsBound) {
  for (const char* name : kGitCommands) {
    // Being listed in the catalogue and having a bound handler are separate facts, so both are
    // checked.
    const ipc::CatalogueEntry* entry = ipc::find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_NE(app::all_commands().handler(*entry), nullptr) << name;
  }
}

TEST_F(GitCommandsTest, ArgumentsAndAnswers) {
  fs::path repo = make_repo();
  write_file(repo / "new.txt", "x");
  const std::string root = repo.string();
  // Builds a payload from the repository root plus the given keys; a key named `root` in `extra`
  // would replace the default.
  auto with_root = [&](Json extra) {
    Json j = Json::object();
    j["root"] = root;
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j;
  };

  Reply status = call("git_status", with_root(Json::object()));
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.json, R"({"branch":"main","staged":[],"unstaged":[],"untracked":[{"path":"new.txt","status":"U"}],)"
                         R"("conflicts":[],"clean":false,"raw":"## main\n?? new.txt"})");
  // A command with nothing to return answers with JSON `null`.
  EXPECT_EQ(call("git_stage", with_root({{"path", "new.txt"}})).json, "null");
  // Once staged, the new file no longer differs from the index, so the diff is empty. A null
  // `fullContext` is accepted like an absent one.
  EXPECT_EQ(call("git_diff", with_root({{"path", "new.txt"}, {"fullContext", nullptr}})).json, R"("")");
  Reply committed = call("git_commit", with_root({{"message", "add new"}}));
  EXPECT_TRUE(committed.ok);
  EXPECT_NE(committed.json.find("add new"), std::string::npos);
  Reply log = call("git_log", with_root({{"max", 5}}));
  EXPECT_TRUE(log.ok);
  // Two entries although up to five were asked for: the commit made by the fixture and the one
  // made just above.
  EXPECT_EQ(parse_json(log.json)->size(), 2u);
  EXPECT_EQ(call("git_branches", with_root(Json::object())).json,
            R"([{"name":"main","is_current":true,"is_remote":false}])");

  // These payloads fail while their arguments are read, so the invented root `/x` never matters.
  // Messages use the key as the web view spells it, such as `repoUrl`.
  struct Case {
    const char* command;
    const char* payload;
    std::string error;
  } errors[] = {
      {"git_log", "{\"root\":\"/x\"}", "invalid args `max` for command `git_log`: command git_log missing required key max"},
      {"git_push_with_token", "{\"root\":\"/x\",\"token\":\"t\"}",
       "invalid args `username` for command `git_push_with_token`: command git_push_with_token missing required key "
       "username"},
      {"git_diff", "{\"root\":\"/x\",\"path\":\"a\",\"fullContext\":\"yes\"}",
       "invalid args `fullContext` for command `git_diff`: invalid type: string \"yes\", expected a boolean"},
      {"git_clone", "{\"parentDir\":\"/x\"}",
       "invalid args `repoUrl` for command `git_clone`: command git_clone missing required key repoUrl"},
  };
  for (const auto& e : errors) {
    Reply r = call(e.command, e.payload);
    EXPECT_FALSE(r.ok);
    // An error answer is a JSON string, so the expected text has to be quoted before comparing.
    EXPECT_EQ(r.json, json_quote(e.error)) << e.command;
  }
}

TEST_F(GitCommandsTest, CloneTimeLimitComesFromTheSettings) {
  test::test_tls_folder();  // git checks its CA file before it connects
  test::AllowedPrivateHost allowed("localhost");
  // The socket listens but never accepts. The kernel still completes the connection from its
  // queue, so git connects and waits for a TLS reply that never comes, and the time limit is what
  // ends the clone.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  // The port was left at 0 so that the system picks a free one; it has to be read back before the
  // URL can be built.
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Json payload = Json::object();
  payload["parentDir"] = ws().string();
  // The host is written in capitals while the allowance above is in lower case, so the two have to
  // be compared without regard to case.
  payload["repoUrl"] = "https://LOCALHOST:" + std::to_string(ntohs(addr.sin_port)) + "/r.git";
  Reply r = call("git_clone", payload);
  // A clone that timed out is still a successful call: the failure is reported inside the value,
  // as code -1 and `success` false.
  ASSERT_TRUE(r.ok) << r.json;
  auto j = parse_json(r.json).value();
  EXPECT_EQ(j["code"], -1);
  EXPECT_FALSE(j["success"].get<bool>());
  // Checking the end of the text leaves room for whatever git printed first; `1s` is the value
  // from the settings in `SetUp`.
  EXPECT_TRUE(j["stderr"].get<std::string>().ends_with("\nCommand timed out after 1s")) << r.json;
}

}  // namespace
}  // namespace git_commands_test
}  // namespace zem
