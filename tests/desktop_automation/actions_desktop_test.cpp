// The action executor on a real X desktop through the harness: the
// clipboard round trip through xclip, typed text and key combinations
// arriving in a GTK window as written, and window control (snap, maximise,
// show the desktop) carried out by the window manager.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "automation/cli_session.hpp"
#include "desktop_harness.hpp"

namespace actions_desktop_test {
namespace fs = std::filesystem;
using namespace zem;
using namespace std::chrono_literals;

namespace {

// The data travels as JSON text inside the request, not as a nested object, hence the dump().
Json exec(const char* action, const Json& data) { return Json{{"action", action}, {"data", data.dump()}}; }

// Folds an answer into one string, so a single EXPECT_EQ covers success and value. A string value
// comes back without quotes, other values as JSON, and a failure as "error: " plus its text, which
// then shows up in the test output.
std::string said(const Json& a) {
  if (!a.is_object()) return "no answer";
  if (a.value("ok", false)) return a["value"].is_string() ? a["value"].get<std::string>() : a["value"].dump();
  return "error: " + a.value("error", "");
}

// Gives each test its own folder and an environment that is isolated except for what the desktop
// needs. Events from a fixture window arrive as JSON lines in a file, which the helpers read again
// from the start on each look.
class DesktopActions : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = test::isolated_env(dir_.path());
    // Written after the isolated values, so the desktop's win where both set the same name.
    for (const auto& [k, v] : test::desktop_env()) env_[k] = v;
  }

  // Lines that do not parse are skipped without an exception, for example a last line that the
  // window is still writing.
  std::vector<Json> lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<Json> all;
    for (std::string line; std::getline(in, line);)
      if (auto j = Json::parse(line, nullptr, false); !j.is_discarded()) all.push_back(j);
    return all;
  }

  // Polls the file until a line matches or the limit passes. It searches from the first line each
  // time, so an event written before the call also counts, and it looks at least once however
  // short the limit is.
  std::optional<Json> wait_for(const fs::path& file, const std::function<bool(const Json&)>& pred,
                               std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      for (const auto& j : lines(file))
        if (pred(j)) return j;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

  // "X", "Y", "WIDTH", "HEIGHT" of a window as xdotool reports them.
  std::map<std::string, int> geometry(const std::string& id) {
    auto out = test::run_program({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}, env_);
    std::map<std::string, int> g;
    // A line "X=200" becomes g["X"] = 200. If xdotool prints nothing the map stays empty, and a
    // caller's g["X"] then reads as 0.
    for (const auto& line : test::split_lines(out.out))
      if (auto eq = line.find('='); eq != std::string::npos && line.substr(0, eq) != "WINDOW")
        g[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    return g;
  }

  std::string root_property(const char* name) {
    return test::run_program({"/usr/bin/xprop", "-root", name}, env_).out;
  }

  test::TempDir dir_;
  std::map<std::string, std::string> env_;
};

}  // namespace

TEST_F(DesktopActions, ClipboardRoundTripThroughXclip) {
  test::CliSession cli(env_);
  // Quotes, braces, non-ASCII letters and a line break must all come back unchanged, with no shell
  // or key syntax applied to them.
  for (const std::string text : {"héllo 2+2 it's {ESC}", "line one\nline two"}) {
    EXPECT_EQ(said(cli.call("elvy_execute", exec("system:clipboard", {{"op", "write"}, {"text", text}}))),
              "Copied to clipboard");
    EXPECT_EQ(said(cli.call("elvy_execute", exec("system:clipboard", {{"op", "read"}}))), text);
    // "Write" is not "write": it reads.
    EXPECT_EQ(said(cli.call("elvy_execute", exec("system:clipboard", {{"op", "Write"}, {"text", "other"}}))), text);
  }
}

TEST_F(DesktopActions, TextAndKeysArriveAsWritten) {
  const fs::path events = dir_ / "events.jsonl", control = dir_ / "control";
  test::Child window({"/usr/bin/python3", (test::test_source_dir() / "desktop_automation/fixtures/entry_window.py").string(),
                      events.string(), control.string(), "Zem Executor Fixture"},
                     env_);
  // The fixture reports its window id in the "ready" line, which is needed to bring it to the
  // front.
  auto ready = wait_for(events, [](const Json& j) { return j.contains("ready"); }, 20s);
  ASSERT_TRUE(ready) << test::read_file(window.output());
  // Typed keys go to the active window, so the fixture must have the focus before the first
  // action.
  test::xdotool({"windowactivate", "--sync", std::to_string((*ready)["xid"].get<std::uint64_t>())});
  std::this_thread::sleep_for(100ms);
  test::CliSession cli(env_);
  // "+", "%", "~" and "{ESC}" could be read as key codes; here they must arrive as plain
  // characters.
  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:typeText", {{"text", "2+2 {ESC} %~"}}))), "Typed: 2+2 {ESC} %~");
  EXPECT_TRUE(wait_for(events, [](const Json& j) {
    return j.value("changed", "") == "normal" && j.value("text", "") == "2+2 {ESC} %~";
  }, 5s));
  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:keyCombo", {{"keys", "escape"}}))), "Key combo: escape");
  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:keyCombo", {{"keys", "ctrl+a"}}))), "Key combo: ctrl+a");
  // Key events reach the file with a delay, so this waits for the last one before all keys are
  // collected.
  EXPECT_TRUE(wait_for(events, [](const Json& j) { return j.value("key", "") == "a"; }, 3s));
  std::vector<std::string> keys;
  for (const auto& j : lines(events))
    if (j.contains("key")) keys.push_back(j["key"]);
  // The two combinations, after the typed text: "escape" is one key.
  ASSERT_GE(keys.size(), 3u);
  // The typed text may have logged keys of its own, so only the last three are compared. Control_L
  // appears as a separate press before "a".
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()), (std::vector<std::string>{"Escape", "Control_L", "a"}));
}

TEST_F(DesktopActions, WindowControlThroughTheWindowManager) {
  const std::string title = "Zem Snap Fixture";
  test::Child term({"/usr/bin/xterm", "-title", title, "-geometry", "40x10+200+200"}, env_);
  std::vector<std::string> ids;
  // Waits up to about 5 s (100 times 50 ms) for xterm to show its window.
  for (int i = 0; i < 100 && ids.empty(); ++i) {
    ids = test::visible_windows(title);
    if (ids.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(ids.size(), 1u);
  test::xdotool({"windowactivate", "--sync", ids[0]});
  auto screen = test::run_program({"/usr/bin/xdotool", "getdisplaygeometry"}, env_).out;
  // The output is "width height", so "1920 1080" gives 1920.
  const int screen_width = std::stoi(screen.substr(0, screen.find(' ')));
  test::CliSession cli(env_);

  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:windowControl", {{"action", "snapRight"}}))),
            "Window snapRight done");
  bool placed = false;
  for (int i = 0; i < 100 && !placed; ++i) {
    auto g = geometry(ids[0]);
    // The position and size are allowed some slack, since window borders take space and xterm
    // resizes in whole character cells. On a screen 1920 wide, X may be 940 to 980 and WIDTH 920
    // to 970.
    placed = g["X"] >= screen_width / 2 - 20 && g["X"] <= screen_width / 2 + 20 && g["WIDTH"] >= screen_width / 2 - 40 &&
             g["WIDTH"] <= screen_width / 2 + 10;
    if (!placed) std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(placed) << "x " << geometry(ids[0])["X"] << " width " << geometry(ids[0])["WIDTH"] << " of "
                      << screen_width;

  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:maximizeWindow", Json::object()))), "Window maximize done");
  bool maximized = false;
  for (int i = 0; i < 100 && !maximized; ++i) {
    // The window manager acts after the answer has come back, so the width is polled; 1900 is
    // enough on a screen 1920 wide.
    maximized = geometry(ids[0])["WIDTH"] >= screen_width - 20;
    if (!maximized) std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(maximized);

  // This action is a toggle: the first call sets the root property _NET_SHOWING_DESKTOP to 1, the
  // same call below sets it back to 0.
  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:windowControl", {{"action", "minimizeAll"}}))),
            "Window minimizeAll done");
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    shown = root_property("_NET_SHOWING_DESKTOP").find("= 1") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(shown) << root_property("_NET_SHOWING_DESKTOP");
  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:windowControl", {{"action", "minimizeAll"}}))),
            "Window minimizeAll done");
  bool back = false;
  for (int i = 0; i < 100 && !back; ++i) {
    back = root_property("_NET_SHOWING_DESKTOP").find("= 0") != std::string::npos;
    if (!back) std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(back) << root_property("_NET_SHOWING_DESKTOP");

  // Part of the title in lower case is enough to find "Zem Snap Fixture".
  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:focusApp", {{"app", "snap fixture"}}))), "Focus: snap fixture");
  EXPECT_NE(said(cli.call("elvy_execute", exec("system:listApps", Json::object()))).find(title), std::string::npos);
  // No window is named, so this acts on the one just focused; the exit of xterm below proves that
  // the right window was closed.
  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:closeWindow", Json::object()))), "Window close done");
  EXPECT_TRUE(term.wait(5s).has_value());
}

TEST_F(DesktopActions, TheDrawingScriptDrawsInAnInstalledPaintProgram) {
  if (!fs::exists("/usr/bin/mtpaint")) GTEST_SKIP() << "mtpaint is not installed (Debian package mtpaint)";
  const fs::path script = test::build_dir() / "resources/automations/paint_draw.py";
  test::Child drawing({"/usr/bin/python3", script.string(), "--speed", "25"}, env_);
  // The result is checked only after the paint windows are gone, because a failing ASSERT here
  // would return and leave them open.
  const auto code = drawing.wait(90s);
  // The paint program stays open with the picture, as the user would want.
  std::vector<std::string> pids;
  auto found = test::run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "mtpaint"}, env_);
  for (const auto& id : test::split_lines(found.out)) {
    if (id.empty()) continue;
    auto pid = test::run_program({"/usr/bin/xdotool", "getwindowpid", id}, env_).out;
    // Cuts the line break after the number; a window without a known pid prints nothing and is
    // left out.
    if (!pid.empty()) pids.push_back(pid.substr(0, pid.find('\n')));
  }
  for (const auto& pid : pids) ::kill(std::stoi(pid), SIGKILL);
  ASSERT_TRUE(code.has_value()) << "the script did not finish";
  EXPECT_EQ(*code, 0) << test::read_file(drawing.output());
  // An exit code of 0 alone does not show that the program opened; a visible window with a pid
  // does.
  EXPECT_FALSE(pids.empty());
}
}  // namespace actions_desktop_test
