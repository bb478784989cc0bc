/*
 * Runs small real programs through the dev_runner commands and checks the answer, the recorded
 * events and the processes left behind. A test writes its script into the workspace folder, then
 * either calls and waits, or starts the run and keeps a future while it polls the events. Events
 * are looked up by call id, so two runs under one id show up as one stream. Tests that cancel wait
 * for a first output line before doing so, because a cancel that finds no run also succeeds.
 */
#include "tools/dev_runner.hpp"

#include <gtest/gtest.h>

#include "core/event_pacer.hpp"
#include "core/process_tree.hpp"
#include "support/test_env.hpp"
#include "toolenv/executable_locator.hpp"
#include "tools_harness.hpp"

namespace zem {
namespace dev_runner_test {
using namespace zem::tools;
using namespace zem::toolenv;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::Event;

// Each test gets its own folder and harness, with "app" as the workspace root inside a larger
// temporary folder, so that a path can leave the workspace and still lie in the test's own area.
class DevRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Error texts are compared with whole paths, so symlinks in the temporary path are resolved
    // before the root is set.
    top_ = fs::canonical(tmp_.path());
    fs::create_directories(app() / "sub");
    h_.workspace().set_root(app());
  }
  fs::path app() const { return top_ / "app"; }
  void file(const std::string& rel, const std::string& text) { test::write_file(app() / rel, text); }

  // Blocks until the run has answered, so a test can read its events straight after; start() hands
  // back a future for tests that must act while the program runs.
  Answer run(const std::string& id, const std::string& kind, const std::string& target,
             const std::string& cwd = "") {
    return h_.call("dev_runner_run", {{"callId", id}, {"kind", kind}, {"cwd", cwd}, {"target", target}});
  }
  std::future<Answer> start(const std::string& id, const std::string& kind, const std::string& target) {
    return h_.start("dev_runner_run", {{"callId", id}, {"kind", kind}, {"cwd", ""}, {"target", target}});
  }
  // The output lines of a run as "stream:line", and whether done came last.
  std::vector<std::string> lines(const std::string& id, bool* done_last = nullptr) {
    // Takes a snapshot of the events so far, which makes it usable during a run. One event can
    // carry several lines, and each becomes its own entry with the event's stream in front.
    std::vector<std::string> out;
    auto events = h_.events().for_call(id);
    for (const auto& e : events)
      if (e.name == "dev-runner-output")
        for (const auto& line : test::output_lines(e.payload)) out.push_back(e.payload["stream"].get<std::string>() + ":" + line);
    // With no events at all the flag is false, so a run that reported nothing cannot pass as
    // finished.
    if (done_last) *done_last = !events.empty() && events.back().name == "dev-runner-done";
    return out;
  }
  // Gives the first done event under the id, or a null Json if there is none yet; comparing a
  // member of that null with an exit code then fails the test.
  Json done_payload(const std::string& id) {
    for (const auto& e : h_.events().for_call(id))
      if (e.name == "dev-runner-done") return e.payload;
    return Json();
  }
  // Polls every 20 ms with a fresh snapshot and needs the whole "stream:line" text to match. It
  // returns false once the time is up, so callers assert on it.
  bool wait_for_line(const std::string& id, const std::string& line, std::chrono::seconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      auto l = lines(id);
      if (std::find(l.begin(), l.end(), line) != l.end()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Members are destroyed in reverse order: the harness goes first and the folder last, so the
  // folder is still there while the harness shuts down.
  test::TempDir tmp_;
  fs::path top_;
  test::ToolsHarness h_;
};

TEST_F(DevRunnerTest, RefusalsComeBeforeAnythingStarts) {
  // The kind is matched exactly, so " node" is refused with its space kept in the message, while
  // the target is trimmed before it is checked and quoted. In the last row, app/sub/../../x.js
  // resolves to x.js beside app, which is outside the root.
  struct Case {
    std::string kind, target, cwd, error;
  } cases[] = {
      {"Node", "a.js", "", "Unsupported run kind: Node"},
      {" node", "a.js", "", "Unsupported run kind:  node"},
      {"python", "   ", "", "Choose a file to run first."},
      {"node", "-e", "", "The run target cannot begin with \"-\": -e"},
      {"python", " -cimport os", "", "The run target cannot begin with \"-\": -cimport os"},
      {"npm-script", "--script-shell=/tmp/x", "", "The run target cannot begin with \"-\": --script-shell=/tmp/x"},
      {"node", "../../x.js", "sub",
       "Blocked run a project command: " + (top_ / "x.js").string() + " is outside active workspace " + app().string()},
  };
  for (const auto& c : cases) {
    auto a = run("refused", c.kind, c.target, c.cwd);
    EXPECT_FALSE(a.ok) << c.kind;
    EXPECT_EQ(a.error, c.error);
  }
  // A refused run must not emit even a done event.
  EXPECT_TRUE(h_.events().events().empty());

  // Without a root, the workspace error wins over the bad kind and the empty target, which pins
  // the order of the checks. A missing key is reported earlier still, since that call has no
  // workspace either.
  test::ToolsHarness no_workspace;
  auto a = no_workspace.call("dev_runner_run", {{"callId", "x"}, {"kind", "nope"}, {"cwd", "src"}, {"target", ""}});
  EXPECT_EQ(a.error, "Open a project folder before you run a project command.");
  auto missing = no_workspace.call("dev_runner_run", {{"callId", "x"}, {"kind", "node"}, {"cwd", ""}});
  EXPECT_EQ(missing.error,
            "invalid args `target` for command `dev_runner_run`: command dev_runner_run missing required key target");
}

TEST_F(DevRunnerTest, NodeLinesArriveInOrderWithDoneLast) {
  // The doubled backslashes leave the escapes to JavaScript. "a" ends in CR LF, which must be
  // stripped whole, and "b" has no line end but must still arrive as a line.
  file("lines.js", "process.stdout.write('a\\r\\nb'); console.error('warn');");
  auto a = run("n1", "node", "  lines.js  ");
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(to_json_text(a.value), R"({"success":true,"exitCode":0})");
  bool done_last = false;
  auto l = lines("n1", &done_last);
  // The two streams are separate pipes with no fixed order between them, so the lines are sorted
  // before the comparison.
  std::sort(l.begin(), l.end());
  EXPECT_EQ(l, (std::vector<std::string>{"stderr:warn", "stdout:a", "stdout:b"}));
  EXPECT_TRUE(done_last);
  EXPECT_EQ(to_json_text(done_payload("n1")), R"({"callId":"n1","exitCode":0,"success":true})");
  auto events = h_.events().for_call("n1");
  // rfind with position 0 tests for a prefix: it can match only at the start, so 0 means that the
  // payload begins with callId and stream.
  EXPECT_EQ(to_json_text(events.front().payload).rfind(R"({"callId":"n1","stream":)", 0), 0u);
}

TEST_F(DevRunnerTest, AFloodOfLinesArrivesWholeAtABoundedRate) {
  // 300,000 lines, flushed one at a time: every one arrives, in order, in
  // batches (the reader gathers what comes while it waits its turn), and
  // no second carries more events than the pacer allows.
  file("flood.py", "import sys\nfor i in range(300000):\n    print('line %d' % i)\n    sys.stdout.flush()\n");
  auto a = run("f1", "python", "flood.py");
  ASSERT_TRUE(a.ok) << a;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<std::string> got;
  for (const auto& e : h_.events().for_call("f1"))
    if (e.name == "dev-runner-output") {
      // Each event adds one time but as many entries as it has lines, so times counts events and
      // got counts lines.
      for (auto& line : test::output_lines(e.payload)) got.push_back(std::move(line));
      times.push_back(e.at);
    }
  ASSERT_EQ(got.size(), 300000u);
  // Batches must average more than ten lines: 300,000 lines have to fit in fewer than 30,000
  // events.
  EXPECT_LT(times.size() * 10, got.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], "line " + std::to_string(i));
  // In any second, at most the burst and a second's worth.
  const auto limit = static_cast<std::size_t>(kLineEventsPerSecond + kLineEventBurst) + 1;
  // A sliding window: j moves up to the oldest event less than a second before event i, so i - j +
  // 1 events share that second. j cannot pass i, since the gap there is zero.
  for (std::size_t i = 0, j = 0; i < times.size(); ++i) {
    while (times[i] - times[j] >= 1s) ++j;
    ASSERT_LE(i - j + 1, limit) << "events " << j << ".." << i << " within one second";
  }
}

TEST_F(DevRunnerTest, PythonExitCodesAndInvalidUtf8) {
  file("fail.py",
       "import sys\n"
       "sys.stdout.buffer.write(b'ok1\\n\\xff\\xfe bad\\nok2\\n')\n"
       "sys.stdout.flush()\n"
       "sys.stderr.write('boom\\n')\n"
       "sys.exit(3)\n");
  // A nonzero exit is still an ok answer; the failure shows in success and exitCode, not in the
  // error.
  auto a = run("p1", "python", "fail.py");
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(to_json_text(a.value), R"({"success":false,"exitCode":3})");
  auto l = lines("p1");
  std::vector<std::string> out(l.begin(), l.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "stdout:ok1"), out.end());
  // Each of the bytes FF and FE turns into its own U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_NE(std::find(out.begin(), out.end(), "stdout:\xEF\xBF\xBD\xEF\xBF\xBD bad"), out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "stdout:ok2"), out.end());  // reading went on
  EXPECT_NE(std::find(out.begin(), out.end(), "stderr:boom"), out.end());
  EXPECT_EQ(done_payload("p1")["exitCode"], 3);
}

TEST_F(DevRunnerTest, NpmScriptPytestAndJest) {
  file("package.json", R"({"scripts":{"hello":"node -e \"console.log('hi from script')\""}})");
  auto npm = run("s1", "npm-script", "hello");
  ASSERT_TRUE(npm.ok) << npm;
  EXPECT_EQ(npm.value["success"], true);
  auto l = lines("s1");
  EXPECT_NE(std::find(l.begin(), l.end(), "stdout:hi from script"), l.end());

  file("test_sample.py", "def test_adds():\n    assert 1 + 1 == 2\n");
  // The target names no file, yet the run must find test_sample.py, so pytest works on the project
  // and not on the target.
  auto py = run("t1", "pytest", "ignored");
  ASSERT_TRUE(py.ok) << py;
  EXPECT_EQ(py.value["success"], true) << ::testing::PrintToString(lines("t1"));
  bool passed = false;
  // A line with the test's name and PASSED is pytest's verbose form, so a quiet run would fail
  // here.
  for (const auto& line : lines("t1")) passed |= line.find("test_sample.py::test_adds PASSED") != std::string::npos;
  EXPECT_TRUE(passed);

  auto deps = test::tools_test_deps();
  ASSERT_TRUE(fs::exists(deps / ".bin/jest")) << "run tools/deps/setup.d/50-tools";
  // Links the prepared packages in as the project's node_modules, so nothing has to be installed
  // during the test.
  fs::create_directory_symlink(deps, app() / "node_modules");
  file("sum.test.js", "test('adds', () => { expect(1 + 2).toBe(3); });\n");
  auto jest = run("j1", "jest", "ignored");
  ASSERT_TRUE(jest.ok) << jest;
  EXPECT_EQ(jest.value["success"], true) << ::testing::PrintToString(lines("j1"));
  bool jest_passed = false;
  // Both texts must be on one line: jest also prints "Test Suites: 1 passed", which would
  // otherwise satisfy the second search.
  for (const auto& line : lines("j1")) jest_passed |= line.find("Tests:") != std::string::npos && line.find("1 passed") != std::string::npos;
  EXPECT_TRUE(jest_passed) << ::testing::PrintToString(lines("j1"));
}

TEST_F(DevRunnerTest, CargoRunOnATinyCrate) {
  if (!find_executable("cargo")) GTEST_SKIP() << "cargo is not installed";
  file("crate/Cargo.toml", "[package]\nname = \"tiny\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  file("crate/src/main.rs", "fn main() { println!(\"hello from cargo\"); }\n");
  // cargo-run accepts an empty target, unlike python; the cwd "crate" is what leads to the
  // manifest.
  auto a = run("c1", "cargo-run", "", "crate");
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value["success"], true) << ::testing::PrintToString(lines("c1"));
  auto l = lines("c1");
  EXPECT_NE(std::find(l.begin(), l.end(), "stdout:hello from cargo"), l.end());
}

TEST_F(DevRunnerTest, CancelKillsTheRunAndUnknownIdsAreNoError) {
  auto unknown = h_.call("dev_runner_cancel", {{"callId", "never"}});
  ASSERT_TRUE(unknown.ok);
  EXPECT_TRUE(unknown.value.is_null());

  file("ticks.js", "setInterval(() => console.log('tick'), 50);");
  auto f = start("k1", "node", "ticks.js");
  // The program must be up before the cancel. Otherwise the cancel could find no run, report
  // success, and leave the timer ticking.
  ASSERT_TRUE(wait_for_line("k1", "stdout:tick", 20s));
  auto cancel = h_.call("dev_runner_cancel", {{"callId", "k1"}});
  ASSERT_TRUE(cancel.ok);
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto a = f.get();
  ASSERT_TRUE(a.ok) << a;
  // 137 is 128 + 9, the usual form for a process ended by SIGKILL. A cancelled run still answers
  // ok.
  EXPECT_EQ(to_json_text(a.value), R"({"success":false,"exitCode":137})");
  EXPECT_EQ(done_payload("k1")["exitCode"], 137);
  bool done_last = false;
  lines("k1", &done_last);
  EXPECT_TRUE(done_last);
  // A second cancel finds nothing.
  EXPECT_TRUE(h_.call("dev_runner_cancel", {{"callId", "k1"}}).ok);
}

TEST_F(DevRunnerTest, TwoRunsUnderOneCallIdAndStragglersAfterExit) {
  // The first run ends while the second, under the same id, keeps running:
  // the second must stay cancellable.
  file("short.js", "console.log('short'); setTimeout(() => {}, 300);");
  file("long.js", "setInterval(() => console.log('long'), 50);");
  auto first = start("same", "node", "short.js");
  ASSERT_TRUE(wait_for_line("same", "stdout:short", 20s));
  auto second = start("same", "node", "long.js");
  ASSERT_TRUE(wait_for_line("same", "stdout:long", 20s));
  // short.js ends by itself about 300 ms after its line, while long.js goes on. If that end
  // dropped the shared id as a whole, the cancel below would miss the second run and its future
  // would not become ready.
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get().value["exitCode"], 0);
  ASSERT_TRUE(h_.call("dev_runner_cancel", {{"callId", "same"}}).ok);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get().value["exitCode"], 137);

  // The child exits at once but leaves a process holding its output: the
  // run stays open until a cancel kills the straggler.
  file("leave.py",
       "import subprocess\n"
       "p = subprocess.Popen(['sleep', '300'])\n"
       "print(p.pid, flush=True)\n");
  auto leave = start("leave", "python", "leave.py");
  std::string pid_line;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (pid_line.empty() && std::chrono::steady_clock::now() < until) {
    // The script prints the straggler's pid; "stdout:" is seven characters, so substr(7) leaves
    // the number.
    for (const auto& l : lines("leave"))
      if (l.rfind("stdout:", 0) == 0) pid_line = l.substr(7);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(pid_line.empty());
  // sleep inherited the script's output pipe and holds it open, so the run must still be waiting
  // although python has exited.
  EXPECT_EQ(leave.wait_for(500ms), std::future_status::timeout);
  ASSERT_TRUE(h_.call("dev_runner_cancel", {{"callId", "leave"}}).ok);
  ASSERT_EQ(leave.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(leave.get().value["exitCode"], 0);  // the child itself had exited cleanly
  // A killed process can stay listed as a zombie until its parent reaps it, so state Z counts as
  // ended too.
  auto info = read_process_info(std::stoi(pid_line));
  EXPECT_TRUE(!info || info->state == 'Z');
}

TEST(DevRunnerDetect, FourRowsInOrder) {
  test::ToolsHarness h;
  auto a = h.call("dev_runner_detect");
  ASSERT_TRUE(a.ok) << a;
  ASSERT_EQ(a.value.size(), 4u);
  const char* ids[] = {"node", "npm", "python", "cargo"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a.value[i]["id"], ids[i]);
    // The two fields must agree for each row: a tool is available exactly when its path is not
    // empty. Just node is required to be present below, as other tests run it.
    EXPECT_EQ(a.value[i]["available"], !a.value[i]["path"].get<std::string>().empty());
  }
  EXPECT_EQ(a.value[0]["available"], true);
  EXPECT_EQ(a.value[3]["label"], "Rust / Cargo");
}

}  // namespace
}  // namespace dev_runner_test
}  // namespace zem
