/*
 * Sends named command calls through a dispatcher and compares the exact JSON text that comes back,
 * then checks the static command catalogue behind the routing. The fixture binds small bodies that
 * echo their arguments, so a reply shows what a body really read. A call carries its name,
 * payload, app and caller webview in a CommandCall, and its reply returns through an
 * AnswerChannel. Synchronous commands run on the calling thread and the others on a pool thread,
 * so replies are collected under a mutex and waited for. Bodies must be bound before the call that
 * needs them.
 */
#include "ipc/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <set>

#include "guard/workspace_state.hpp"

namespace zem::ipc {
namespace dispatcher_test {
using namespace zem::guard;
namespace {

// Collects the answers of calls, waiting for asynchronous ones.
class Answers {
 public:
  // The callback keeps a pointer to this object, so the Answers must outlive each call that holds
  // one of its channels.
  AnswerChannel channel(const std::string& name) {
    return AnswerChannel(
        [this, name](Reply r) {
          // A pool thread may deliver a reply while the test thread is reading the list in
          // wait_for.
          std::lock_guard lock(mu_);
          replies_.emplace_back(name, std::move(r));
          cv_.notify_all();
        },
        name);
  }
  // Returns a copy of what has arrived. After ten seconds it gives up and returns fewer than n
  // replies, so callers check the size before they index.
  std::vector<std::pair<std::string, Reply>> wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate is tested before the first sleep, so a reply that came in before the wait
    // began is not missed.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return replies_.size() >= n; });
    return replies_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Reply>> replies_;
};

// Binds six commands and leaves the rest of the catalogue without a body, which the test of
// unbound commands relies on. No workspace state is managed at the start, so git_status fails
// until a test adds one.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : async_("test-async", 1, 8) {
    app_ = std::make_shared<AppHandle>(std::make_shared<Runtime>(), nullptr,
                                       std::make_shared<const Settings>(), Folders{});
    // from is read before to, and the first failure ends the body. A payload that lacks both keys
    // therefore names only from in its error.
    registry_.bind("rename_path", [](CommandContext& ctx) -> Result<Json> {
      auto from = ZEM_TRY(ctx.arg<std::string>("from"));
      auto to = ZEM_TRY(ctx.arg<std::string>("to"));
      return Json(from + "->" + to);
    });
    // The absent root is spelled out in the reply, so a test can tell a missing optional key from
    // one that was given.
    registry_.bind("read_file", [](CommandContext& ctx) -> Result<Json> {
      auto path = ZEM_TRY(ctx.arg<std::string>("path"));
      auto root = ZEM_TRY(ctx.opt_arg<std::string>("workspaceRoot"));
      return Json("read_file:" + path + ":" + (root ? *root : "<absent>"));
    });
    registry_.bind("read_file_base64", [](CommandContext&) -> Result<Json> {
      return Json("read_file_base64");
    });
    // The state is taken before the argument, so without a managed state the body stops there and
    // never reads root.
    registry_.bind("git_status", [](CommandContext& ctx) -> Result<Json> {
      auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
      auto root = ZEM_TRY(ctx.arg<std::string>("root"));
      (void)state;
      return Json(root);
    });
    // One body gives three outcomes: a missing name is an argument error, the name "fail" gives a
    // formatted error, and other names give an object whose keys are deliberately out of
    // alphabetical order.
    registry_.bind("mcp_connect", [](CommandContext& ctx) -> Result<Json> {
      auto name = ZEM_TRY(ctx.arg<std::string>("name"));
      if (name == "fail") return fail("Server {} refused", name);
      return Json::object({{"zeta", 1}, {"alpha", 2}});
    });
    registry_.bind("teaching_local_status", [](CommandContext& ctx) -> Result<Json> {
      auto window = ZEM_TRY(ctx.window());
      JsonMap map{{"label", window.window_label}, {"configured", false}};
      return Json(map);
    });
  }

  // Invokes and returns the single answer.
  Reply call(const std::string& name, Payload payload,
             std::shared_ptr<const CallerWebview> webview = nullptr) {
    // Built anew for each call, so it works with whatever registry_ holds at that moment; one test
    // replaces the registry between calls.
    Dispatcher d(registry_, inline_, async_);
    Answers answers;
    CommandCall c;
    c.name = name;
    c.payload = std::move(payload);
    c.app = app_;
    // Without an explicit webview the call comes from "main" with the flag set to true. With that
    // flag false, ctx.window() refuses the caller.
    c.webview = webview ? webview : std::make_shared<const CallerWebview>(CallerWebview{"main", true});
    c.answer = answers.channel(name);
    d.invoke(std::move(c));
    auto got = answers.wait_for(1);
    // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
    // On a timeout the default Reply goes back and the caller's own comparison fails too.
    EXPECT_EQ(got.size(), 1u) << name;
    return got.empty() ? Reply{} : got[0].second;
  }

  // Takes the parsed value without looking for an error, so the text must be valid JSON.
  static Json obj(const char* text) { return parse_json(text).value(); }

  std::shared_ptr<AppHandle> app_;
  CommandRegistry registry_;
  InlineExecutor inline_;
  ThreadPool async_;
};

// Names that differ by one character, by case or by a space must not reach a neighbour's body. The
// error repeats the name unchanged: "read_file " with its trailing space gives two spaces before
// "not found".
TEST_F(DispatcherTest, MatchesWholeNamesExactly) {
  struct Case {
    std::string name;
    std::string answer;
  } cases[] = {
      {"read_file", R"("read_file:p:<absent>")"},
      {"read_file_base64", R"("read_file_base64")"},
      {"read_file_base6", R"("Command read_file_base6 not found")"},
      {"read_fil", R"("Command read_fil not found")"},
      {"Read_file", R"("Command Read_file not found")"},
      {"READ_FILE", R"("Command READ_FILE not found")"},
      {"read_file ", R"("Command read_file  not found")"},
      {" read_file", R"("Command  read_file not found")"},
      {"", R"("Command  not found")"},
      {"run_project", R"("Command run_project not found")"},
      {"start_dev_server", R"("Command start_dev_server not found")"},
      {"web_search", R"("Command web_search not found")"},
      {"plugin:window|close", R"("Command plugin:window|close not found")"},
  };
  // Each row gets the same payload. Only read_file reads it, which is why its answer contains p.
  for (const auto& c : cases) EXPECT_EQ(call(c.name, obj(R"({"path":"p"})")).json, c.answer) << c.name;
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyAndTheCommand) {
  // A payload that is not an object, such as null, an array or a string, is reported like an
  // object without the key and not as a type error.
  const std::string missing_from =
      R"("invalid args `from` for command `rename_path`: command rename_path missing required key from")";
  struct Case {
    Payload payload;
    std::string answer;
  } cases[] = {
      {obj(R"({"from":"a","to":"b"})"), R"("a->b")"},
      {obj(R"({"to":"b","from":"a","extra":[1]})"), R"("a->b")"},
      {obj("null"), missing_from},
      {obj("[\"a\",\"b\"]"), missing_from},
      {obj("\"a\""), missing_from},
      {obj("{}"), missing_from},
      {obj(R"({"From":"a","to":"b"})"), missing_from},
      {obj(R"({"from":"a"})"),
       R"("invalid args `to` for command `rename_path`: command rename_path missing required key to")"},
      {obj(R"({"from":5,"to":"b"})"),
       R"("invalid args `from` for command `rename_path`: invalid type: integer `5`, expected a string")"},
      {obj(R"({"from":null,"to":"b"})"),
       R"("invalid args `from` for command `rename_path`: invalid type: null, expected a string")"},
      {RawBytes{"raw"},
       R"("invalid args `from` for command `rename_path`: command rename_path expected a value for key from but the IPC call used a bytes payload")"},
  };
  for (const auto& c : cases) {
    Reply r = call("rename_path", c.payload);
    EXPECT_EQ(r.json, c.answer);
    // Both successful rows answer "a->b" and the other rows are errors, so the text alone decides
    // which value ok must have.
    EXPECT_EQ(r.ok, c.answer == R"("a->b")");
  }
}

// Null counts as absent only for optional keys; rename_path rejects a null from as a type error. A
// value of the wrong type, here 7, is an error even though the key is optional.
TEST_F(DispatcherTest, OptionalArgumentsTreatNullAsAbsent) {
  EXPECT_EQ(call("read_file", obj(R"({"path":"p"})")).json, R"("read_file:p:<absent>")");
  EXPECT_EQ(call("read_file", obj(R"({"path":"p","workspaceRoot":null})")).json,
            R"("read_file:p:<absent>")");
  EXPECT_EQ(call("read_file", obj(R"({"workspaceRoot":"w","path":"p"})")).json, R"("read_file:p:w")");
  EXPECT_EQ(call("read_file", obj(R"({"path":"p","workspaceRoot":7})")).json,
            R"("invalid args `workspaceRoot` for command `read_file`: invalid type: integer `7`, expected a string")");
}

TEST_F(DispatcherTest, AsynchronousEntriesReturnAtOnceAndAnswerLater) {
  Dispatcher d(registry_, inline_, async_);
  Answers answers;
  CommandCall c;
  c.name = "mcp_connect";
  c.payload = obj(R"({"wrong":1})");
  c.app = app_;
  c.answer = answers.channel("mcp_connect");
  // True means that the call was taken on, not that it succeeded: the missing name is reported
  // later, through the channel.
  EXPECT_TRUE(d.dispatch_command(c));
  auto got = answers.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].second.ok);
  EXPECT_EQ(got[0].second.json,
            R"("invalid args `name` for command `mcp_connect`: command mcp_connect missing required key name")");

  EXPECT_EQ(call("mcp_connect", obj(R"({"name":"fail"})")).json, R"("Server fail refused")");
  // A record built as a run-time map answers with sorted keys.
  Reply ok = call("mcp_connect", obj(R"({"name":"x"})"));
  EXPECT_TRUE(ok.ok);
  // Json::object keeps the order it was given, zeta before alpha. The JsonMap in the next check
  // puts configured before label, although label was listed first.
  EXPECT_EQ(ok.json, R"({"zeta":1,"alpha":2})");
  EXPECT_EQ(call("teaching_local_status", obj("{}")).json, R"({"configured":false,"label":"main"})");
}

TEST_F(DispatcherTest, StatesAndWindowsThatAreMissing) {
  EXPECT_EQ(call("git_status", obj(R"({"root":"/w"})")).json,
            "\"state not managed for field `state` on command `git_status`. You must call "
            "`.manage()` before using this command\"");
  // The state is looked up when the body runs, so adding it to the same app makes the identical
  // call succeed without binding anything again.
  app_->states().manage(std::make_shared<guard::ActiveWorkspaceState>());
  EXPECT_EQ(call("git_status", obj(R"({"root":"/w"})")).json, R"("/w")");

  // The label is still "main", which shows that the label alone does not make the caller a window.
  auto child_view = std::make_shared<const CallerWebview>(CallerWebview{"main", false});
  EXPECT_EQ(call("teaching_local_status", obj("{}"), child_view).json,
            R"("current webview is not a WebviewWindow")");
}

// A body may read only what its declaration names: a key it does not declare,
// a required key read as optional (or the other way round) and an undeclared
// state are broken invariants, caught the first time the body runs.
TEST_F(DispatcherTest, BodiesReadOnlyWhatTheirDeclarationNames) {
  struct Case {
    const char* command;
    std::function<Result<Json>(CommandContext&)> body;
    const char* death;
  };
  // The rows cover an undeclared key (form instead of from), a required key read as optional, an
  // optional key read as required, and an undeclared state.
  const Case cases[] = {
      {"rename_path", [](CommandContext& c) -> Result<Json> { return Json(ZEM_TRY(c.arg<std::string>("form"))); },
       "command rename_path reads key form as required but declares it not at all"},
      {"git_diff", [](CommandContext& c) -> Result<Json> { return Json(*ZEM_TRY(c.opt_arg<std::string>("path"))); },
       "command git_diff reads key path as optional but declares it required"},
      {"git_diff", [](CommandContext& c) -> Result<Json> { return Json(ZEM_TRY(c.arg<bool>("fullContext"))); },
       "command git_diff reads key fullContext as required but declares it optional"},
      {"get_metadata",
       [](CommandContext& c) -> Result<Json> {
         ZEM_TRY(c.state<guard::ActiveWorkspaceState>("state"));
         return Json();
       },
       "command get_metadata takes undeclared state ActiveWorkspaceState"},
  };
  for (const auto& k : cases) {
    // Starts from an empty registry for each row, because the fixture already holds a body for
    // rename_path and two rows bind git_diff.
    registry_ = CommandRegistry();
    registry_.bind(k.command, k.body);
    // The payload holds every key these bodies ask for, so the death comes from the declaration
    // check and not from a missing argument. The death runs in a child process, so the loop goes
    // on to the next row.
    EXPECT_DEATH(call(k.command, obj(R"({"form":"a","path":"p","fullContext":true})")), k.death) << k.command;
  }
}

TEST(Catalogue, KeyDeclarations) {
  const auto* e = find_command("grep_files");
  ASSERT_TRUE(e);
  EXPECT_EQ(declared_key(*e, "path"), KeyUse::kRequired);
  EXPECT_EQ(declared_key(*e, "glob"), KeyUse::kOptional);
  // A prefix, a longer word, an added mark and another letter case must all miss, so the key is
  // compared as a whole.
  for (const char* near : {"", "pat", "patterns", "glob?", "Path"})
    EXPECT_EQ(declared_key(*e, near), KeyUse::kUndeclared) << near;
  // The declared states form one string separated by spaces, and CodexCli is the start of
  // CodexCliState. A plain substring search would wrongly accept it.
  EXPECT_TRUE(declares_state(*find_command("codex_cli_run"), "CodexCliState"));
  EXPECT_FALSE(declares_state(*find_command("codex_cli_run"), "CodexCli"));
}

// A name that the catalogue holds but nobody bound gets a different answer from an unknown name,
// which is "not found".
TEST_F(DispatcherTest, UnboundCommandsSayTheyAreNotAvailable) {
  EXPECT_EQ(call("git_log", obj("{}")).json, R"("git_log is not available in this build yet")");
  EXPECT_EQ(call("rudo_youtube_upload", obj("{}")).json,
            R"("rudo_youtube_upload is not available in this build yet")");
}

TEST_F(DispatcherTest, SynchronousCommandsAnswerBeforeDispatchReturns) {
  Dispatcher d(registry_, inline_, async_);
  // A plain bool without lock or wait is enough here, because the body and its answer run on this
  // thread before dispatch_command returns.
  bool answered = false;
  CommandCall c;
  c.name = "rename_path";
  c.payload = obj(R"({"from":"a","to":"b"})");
  c.app = app_;
  c.answer = AnswerChannel([&](Reply) { answered = true; });
  EXPECT_TRUE(d.dispatch_command(c));
  EXPECT_TRUE(answered);
}

TEST(AnswerChannel, AnswersOnceAndADroppedCallIsAnswered) {
  std::vector<Reply> got;
  {
    // Both channels go out of scope unanswered at the closing brace, yet only one reply may
    // result: the copies share one answer, and the last one to go delivers it.
    AnswerChannel ch([&](Reply r) { got.push_back(std::move(r)); }, "git_log");
    AnswerChannel copy = ch;  // moving the call into a task shares the channel
    (void)copy;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].json, R"("command git_log ended without an answer")");

  AnswerChannel ch([&](Reply r) { got.push_back(std::move(r)); });
  ch.answer(Reply::success(Json(1)));
  EXPECT_TRUE(ch.answered());
  // A second answer ends the process. The attempt happens in the child process of the death test,
  // so got is not changed here.
  EXPECT_DEATH(ch.answer(Reply::success(Json(2))), "answered twice");
}

TEST(Catalogue, HoldsTheCommandsWithTheirExecutionAndStates) {
  auto all = command_catalogue();
  ASSERT_EQ(all.size(), 216u);
  std::set<std::string_view> names;
  std::map<Subsystem, int> per_subsystem;
  int sync = 0;
  for (const auto& e : all) {
    names.insert(e.name);
    ++per_subsystem[e.subsystem];
    if (e.execution == Execution::kSync) ++sync;
    // Both bounds include their limits; git_log, with seven characters, sits on the lower one.
    EXPECT_GE(e.name.size(), 7u);
    EXPECT_LE(e.name.size(), 32u);
    if (e.subsystem == Subsystem::kWorkspace) EXPECT_EQ(e.execution, Execution::kSync) << e.name;
    // The whole string is compared, so a git_ command must declare this one state and no other.
    if (e.name.rfind("git_", 0) == 0) EXPECT_EQ(e.states, "ActiveWorkspaceState") << e.name;
  }
  // The set drops duplicates, so 216 distinct names out of 216 entries means that none occurs
  // twice.
  EXPECT_EQ(names.size(), 216u);
  // With 216 entries this leaves 84 that are not synchronous. The subsystem counts below also add
  // up to 216, so a new command changes several of these numbers.
  EXPECT_EQ(sync, 132);
  using S = Subsystem;
  EXPECT_EQ(per_subsystem, (std::map<Subsystem, int>{{S::kShell, 12}, {S::kTools, 11}, {S::kWorkspace, 43},
                                                      {S::kAgents, 15}, {S::kCompanion, 35}, {S::kDesktop, 38},
                                                      {S::kLocalAi, 17}, {S::kMedia, 14}, {S::kPublishing, 16},
                                                      {S::kBridge, 15}}));
  std::set<std::string_view> sync_publishing;
  for (const auto& e : all)
    if (e.subsystem == Subsystem::kPublishing && e.execution == Execution::kSync) sync_publishing.insert(e.name);
  EXPECT_EQ(sync_publishing,
            (std::set<std::string_view>{"rudo_publish_cleanup", "instagram_cancel_scheduled",
                                        "instagram_list_scheduled", "instagram_schedule_post"}));
  const auto* run = find_command("codex_cli_run");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->states, "ActiveWorkspaceState CodexCliState");
  EXPECT_EQ(find_command("creator_save_video")->states, "");
}

TEST(Catalogue, EveryNameIsFoundAndEveryNearMissIsNot) {
  std::set<std::string> names;
  for (const auto& e : command_catalogue()) names.emplace(e.name);
  for (const auto& name : names) {
    const CatalogueEntry* e = find_command(name);
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e->name, name);
    std::vector<std::string> near = {name + "x", name + "_", "x" + name, name.substr(1),
                                     name.substr(0, name.size() - 1)};
    // Changes every third position. For git_log these are 0, 3 and 6, which gives it_log, gitlog
    // and git_lo by removal, and Git_log and git_loG by upper case.
    for (std::size_t i = 0; i < name.size(); i += 3) {
      std::string removed = name;
      removed.erase(i, 1);
      near.push_back(removed);
      std::string upper = name;
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
      // An underscore or digit has no upper case form, so the variant would be the real name
      // itself.
      if (upper != name) near.push_back(upper);
    }
    // A variant may happen to be another real command, so those are skipped.
    for (const auto& n : near)
      if (!names.count(n)) {
        EXPECT_EQ(find_command(n), nullptr) << n;
      }
  }
}

TEST(Dispatcher, EveryCatalogueCommandReachesItsOwnEntryExactlyOnce) {
  auto app = std::make_shared<AppHandle>(std::make_shared<Runtime>(), nullptr,
                                         std::make_shared<const Settings>(), Folders{});
  CommandRegistry registry;
  for (const auto& e : command_catalogue()) {
    // Each body keeps its own copy of the name and compares it with the name the dispatcher passes
    // in, so a swapped entry shows up as an error reply.
    registry.bind(e.name, [name = std::string(e.name)](CommandContext& ctx) -> Result<Json> {
      if (ctx.command() != name) return fail("routed to the wrong entry");
      return Json(name);
    });
  }
  InlineExecutor inline_exec;
  ThreadPool pool("test-all", 1, 16);
  Dispatcher d(registry, inline_exec, pool);
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> count;
  int total = 0;
  for (const auto& e : command_catalogue()) {
    CommandCall c;
    c.name = std::string(e.name);
    c.app = app;
    // The name is copied into the callback, because c lives only for one turn of the loop while a
    // pool thread may answer later.
    c.answer = AnswerChannel([&, n = c.name](Reply r) {
      std::lock_guard lock(mu);
      EXPECT_EQ(r.json, json_quote(n));
      ++count[n];
      ++total;
      cv.notify_all();
    });
    EXPECT_TRUE(d.dispatch_command(c)) << e.name;
  }
  // Locked only after the loop. Synchronous answers take mu on this same thread, so holding it
  // during dispatch would deadlock.
  std::unique_lock lock(mu);
  cv.wait_for(lock, std::chrono::seconds(30), [&] { return total >= 216; });
  EXPECT_EQ(total, 216);
  // The total alone is not enough: one command answered twice and another not at all would still
  // add up to 216.
  for (const auto& [name, n] : count) EXPECT_EQ(n, 1) << name;
}

}  // namespace
}  // namespace dispatcher_test
}  // namespace zem::ipc
