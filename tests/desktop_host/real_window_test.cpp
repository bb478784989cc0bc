// The app in real windows on an X server: pages, the invoke bridge, the
// page policy, events, shortcuts, single instance, storage and the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include "desktop_harness.hpp"
#include "support/test_env.hpp"

namespace real_window_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zem;
using namespace zem::test;

namespace {

// Starts the built program as a child process on a real X desktop and judges it from outside, by
// what its pages report over HTTP, by its start-up log and by the state of its X windows. Except
// for the error box test, each test starts a ReportServer first, because the packed page needs its
// port, then packs the fixture, launches the program and waits for the page's "ready" report
// before acting. Each test has its own temporary directory for the program's files, and launches
// that share it act as one installation. Waiting is done by polling with a limit, so a missing
// result ends in a failed check and not in a hang.
const std::vector<std::string> kEvents = {"zem:open-workspace", "zemra:open-mascot-studio",
                                          "fixture:broadcast", "fixture:targeted",
                                          "elvy:hold-it:mark-screen", "elvy:bottom-companion:toggle"};

// The port tells the page where to report, and the events are the names whose arrival it reports.
// Tests add further switches to the returned object before packing it.
Json fixture_config(const ReportServer& server, bool quit_after_first_store = false) {
  return Json{{"port", server.port()}, {"events", kEvents}, {"quitAfterFirstStore", quit_after_first_store}};
}

// Compares the whole request text, method included, as in "GET /popup.html".
bool has_request(ReportServer& server, const std::string& path) {
  for (const auto& r : server.requests())
    if (r == path) return true;
  return false;
}

std::vector<std::string> without_volatile(std::vector<std::string> lines) {
  // The first line carries the start time and log path; window focus lines
  // depend on the window manager's timing.
  std::vector<std::string> out;
  for (auto& l : lines) {
    if (l.rfind("[", 0) == 0) l = "[start]";
    // Focus lines are dropped, not blanked, since their number can differ between runs as well as
    // their place.
    if (l.rfind("window-event: main focused=", 0) == 0) continue;
    // Both prefixes are four characters long, so "exe=/some/path" becomes "exe=" and the machine's
    // own paths play no part in the comparison.
    if (l.rfind("exe=", 0) == 0 || l.rfind("cwd=", 0) == 0) l = l.substr(0, 4);
    out.push_back(l);
  }
  return out;
}

// The first lines of every start, up to the shortcut registrations.
void expect_start_sequence(const std::vector<std::string>& lines) {
  // Guards the use of lines[3] and of the first nine elements below.
  ASSERT_GE(lines.size(), 9u);
  // The fourth entry is copied from the log itself, so it matches whatever it holds. The prefix
  // check after the comparison is what tests it.
  const std::vector<std::string> expected = {
      "[start]",
      "exe=",
      "cwd=",
      lines[3],
      R"(config: product=Some("Zemora") version=Some("2.50.4") frontend_dist=Some("../dist") dev_url=None)",
      "builder: build succeeded",
      R"(setup: webview windows initialized: ["main"])",
      "setup: registered global shortcut Ctrl+Shift+H (Companion Toggle)",
      "setup: registered global shortcut Ctrl+Shift+M (Mascot Studio)",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9), expected);
  EXPECT_EQ(lines[3].rfind("webkitgtk-runtime=2.", 0), 0u);
}

// Counts over the whole run, so a caller must include events that earlier steps caused. The
// default in value() lets a report without an "event" key count as no match.
std::size_t event_reports(ReportServer& server, const std::string& label, const std::string& event) {
  std::size_t n = 0;
  for (const auto& r : server.reports())
    if (r.path == "/report/" + label + "/event" && r.body.value("event", "") == event) ++n;
  return n;
}

}  // namespace

// One launch serves all the steps below, and they build on each other: the shortcut counts add up,
// and the later launches need the first one still running.
TEST(RealWindow, PageBridgePolicyShortcutsAndSecondLaunch) {
  TempDir dir;
  ReportServer server;
  Json config = fixture_config(server);
  config["builtins"] = true;
  // A whole file larger than the host's write blocks, with escapes and a
  // character across each block boundary, comes to the page intact.
  std::string big;
  // Each round fills up to one byte short of a 128 KiB boundary and then adds a three-byte
  // character. In the first round that character starts at offset 131071, so one byte falls in the
  // first block and two in the second.
  for (std::size_t i = 1; i <= 3; ++i) {
    while (big.size() + 16 <= i * (128u << 10) - 1) big += "\tsay(\"\\n\");\r\n";
    // The repeated text is 13 bytes long and the loop keeps 16 in reserve, so 3 to 15 bytes of
    // padding remain and the subtraction cannot wrap below zero.
    big.append(i * (128u << 10) - 1 - big.size(), 'x');
    big += "\xe2\x82\xac";
  }
  write_file(dir / "big.txt", big);
  config["bigFile"] = (dir / "big.txt").string();
  // Three hundred calls fired at once: file reads on the command executor,
  // reads that fail there, and unknown names refused on the window thread.
  Json burst = Json::array();
  // Only every third file gets written here, and burst collects the expected answers in call
  // order. Index 0 reads file-0.txt, index 1 names an unknown command, and index 2 stands for a
  // read of a file that was never made.
  fs::create_directories(dir / "burst");
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      write_file(dir / "burst" / fmt::format("file-{}.txt", i), fmt::format("contents of {}", i));
      burst.push_back(fmt::format("contents of {}", i));
    } else if (i % 3 == 1) {
      burst.push_back(fmt::format("error: Command no_such_command_{} not found", i));
    } else {
      burst.push_back("error: Read error: No such file or directory (os error 2)");
    }
  }
  config["burstDir"] = (dir / "burst").string();
  // The settings above must be in config by now, because the page reads them from the packed
  // assets.
  auto assets = pack_fixture(dir.path(), config);
  auto env = app_env(dir.path(), assets);
  Child app({app_path().string()}, env);

  auto ready = server.wait_for("/report/main/ready", 60s);
  ASSERT_TRUE(ready) << read_file(app.output()) << read_file(startup_log(dir.path()));
  // Refers into ready, which has to stay alive for all the checks that follow. This single report
  // carries the results of the page's calls.
  const Json& r = *ready;
  EXPECT_TRUE(r["module"].get<bool>());
  EXPECT_TRUE(r["inline"].get<bool>()) << "the hashed inline script runs";
  EXPECT_FALSE(r["dynamicInline"].get<bool>()) << "an unhashed inline script is refused";
  EXPECT_EQ(r["eval"], "EvalError");
  EXPECT_EQ(r["functionCtor"], "EvalError");
  EXPECT_GE(r["violations"].get<int>(), 1);

  EXPECT_TRUE(r["diagnostics"]["ok"].get<bool>());
  EXPECT_EQ(r["diagnostics"]["value"]["standard_hotkey"], "Ctrl + Shift");
  // Failures arrive as plain strings.
  EXPECT_EQ(r["unknown"]["type"], "string");
  EXPECT_EQ(r["unknown"]["error"], "Command no_such_command not found");
  EXPECT_EQ(r["unbound"]["error"], "Read error: No such file or directory (os error 2)");
  // Compared inside EXPECT_TRUE so that a failure prints 200 characters and not two texts of
  // almost 400 KB each.
  EXPECT_TRUE(r["bigFile"]["value"] == big) << r["bigFile"].dump().substr(0, 200);
  // Comparing the whole array in order also shows that no call received another call's answer,
  // since the file texts and the unknown names carry their index.
  EXPECT_EQ(r["burst"], burst);
  EXPECT_EQ(r["acl"]["error"], "Command plugin:window|set_focus not allowed by ACL");
  EXPECT_EQ(r["appVersion"]["value"], "2.50.4");
  EXPECT_TRUE(r["bytes"]["ok"].get<bool>()) << r["bytes"].dump();

  // Built-in operations: the settings store, the scoped shell, paths.
  EXPECT_TRUE(r["storeSet"]["ok"].get<bool>()) << r["storeSet"].dump();
  // The answer is a pair of the value and whether the key was found, which is how the missing key
  // on the next line can be told from a stored null.
  EXPECT_EQ(r["storeGet"]["value"], Json::parse(R"([{"dark":true},true])"));
  EXPECT_EQ(r["storeMissing"]["value"], Json::parse("[null,false]"));
  EXPECT_EQ(r["storeEscape"]["error"], "invalid store path: ../outside.json");
  const fs::path store_file = dir / "home/.config/com.zemora.desktop/fixture-store.json";
  // A file that does not parse turns into a null value, so the comparison fails with a message and
  // does not stop on an empty result.
  EXPECT_EQ(parse_json(read_file(store_file)).value_or(Json()), Json::parse(R"({"theme":{"dark":true}})"));
  // Requires exactly mode 0600: the owner may read and write, and group and others get nothing.
  EXPECT_EQ(fs::status(store_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The predicate picks one matching body among all the events reported under this path.
  EXPECT_TRUE(server.wait_for("/report/main/event", 5s, [](const Json& b) {
    return b["event"] == "store://change" && b["payload"]["key"] == "theme";
  }));
  // A program that ends with a non-zero code is still a successful call; the code arrives as part
  // of the value.
  EXPECT_EQ(r["execute"]["value"], Json::parse(R"({"code":3,"signal":null,"stdout":"hi\n","stderr":"oops\n"})"));
  EXPECT_EQ(r["executeCmd"]["error"], "Scoped command cmd not found");
  EXPECT_EQ(r["spawnCmd"]["error"], "program not allowed on the configured shell scope: cmd.exe");
  EXPECT_EQ(r["openFile"]["error"], "the address file:///etc/passwd may not be opened");
  EXPECT_EQ(r["pathJoin"]["value"], "/a/c");
  EXPECT_EQ(r["windowSize"]["value"]["width"], 1400);

  // A frame of another origin gets no bridge, and a guessed token is refused.
  auto frame = server.wait_for("/report/frame/frame", 20s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["internals"], "undefined");
  EXPECT_EQ((*frame)["parentInternals"], "blocked");
  // Notifications (like media capture) are for the app's own pages only.
  EXPECT_EQ(r["notification"], "granted") << read_file(app.output());
  EXPECT_NE((*frame)["notification"], "granted");
  // The frame may or may not see the raw message handler. Only if it does is there a reply to
  // judge, and that reply has to be a refusal.
  if ((*frame)["handler"].get<bool>()) {
    auto reply = parse_json((*frame).value("reply", "{}"));
    ASSERT_TRUE(reply) << frame->dump();
    EXPECT_FALSE((*reply)["ok"].get<bool>()) << frame->dump();
  }

  // A real picture on the screen.
  ASSERT_TRUE(server.wait_for("/report/main/painted", 20s));
  // The page's report can arrive before the finished picture is on the screen, so the screenshot
  // waits a little.
  std::this_thread::sleep_for(500ms);
  auto shot = zem::test::build_dir() / "desktop-main-window.png";
  EXPECT_GT(distinct_colours(100, 50, 1400, 900, shot), 4u);
  EXPECT_EQ(visible_windows("Zemora").size(), 1u);

  // Global shortcuts: exactly Ctrl+Shift, with or without Num Lock.
  xdotool({"key", "ctrl+shift+m"});
  EXPECT_TRUE(server.wait_for("/report/main/event", 10s, [](const Json& b) {
    return b["event"] == "zemra:open-mascot-studio" && b["payload"] == "global_shortcut";
  }));
  // Num Lock adds a modifier bit to X key events, and a grab for the bare combination does not
  // match them. The second press switches it off again so that later key presses start from the
  // same state.
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "ctrl+shift+m"});
  xdotool({"key", "Num_Lock"});
  for (int i = 0; i < 100 && event_reports(server, "main", "zemra:open-mascot-studio") < 2; ++i)
    std::this_thread::sleep_for(50ms);
  // Two in total: one from the plain press above and one from the press with Num Lock on.
  EXPECT_EQ(event_reports(server, "main", "zemra:open-mascot-studio"), 2u);
  xdotool({"key", "ctrl+shift+alt+m"});
  // An event that must not come cannot be waited for, so this gives a wrong one time to arrive
  // before the count is compared again.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(event_reports(server, "main", "zemra:open-mascot-studio"), 2u);

  // A second launch hands its folder over and ends with 0; a relative
  // folder is taken against the second launch's own working folder.
  fs::create_directories(dir / "project");
  fs::create_directories(dir / "other");
  // The argument has spaces around it and a slash at the end, and it only makes sense from
  // dir.path(), the working folder given last. The event must still carry the clean absolute path.
  Child second({app_path().string(), "  project/ "}, env, dir.path());
  auto code = second.wait(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << read_file(second.output());
  const std::string project = fs::canonical(dir / "project").string();
  EXPECT_TRUE(server.wait_for("/report/main/event", 10s, [&](const Json& b) {
    return b["event"] == "zem:open-workspace" && b["payload"] == project;
  }));
  EXPECT_TRUE(wait_for_log_line(dir.path(), "single_instance: opening workspace " + project, 5s));
  // Here an option stands before the folder, so the folder has to be found behind it. The path is
  // absolute and needs no working folder.
  Child third({app_path().string(), "--hidden", (dir / "other").string()}, env);
  ASSERT_EQ(third.wait(20s), std::optional<int>(0));
  const std::string other = fs::canonical(dir / "other").string();
  EXPECT_TRUE(server.wait_for("/report/main/event", 10s, [&](const Json& b) {
    return b["event"] == "zem:open-workspace" && b["payload"] == other;
  }));
  // Handing over two folders must not have opened further main windows.
  EXPECT_EQ(visible_windows("Zemora").size(), 1u);

  auto lines = without_volatile(log_lines(dir.path()));
  expect_start_sequence(lines);
  EXPECT_EQ(lines[3].rfind("webkitgtk-runtime=2.", 0), 0u);
  // These lines are searched for anywhere in the log, because their place among the other lines is
  // not fixed.
  for (const char* line : {"run-event: ready", "page-load: label=main event=Started url=zemora://app/index.html",
                           "page-load: label=main event=Finished url=zemora://app/index.html"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

// An XEmbed system tray on the test desktop for the life of the object.
class SystemTray {
 public:
  // Waits up to five seconds for the tray to appear but does not fail by itself; the test that
  // uses it asserts its presence. The tray must be up before the program starts.
  SystemTray() : tray_({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                        "120", "--height", "24", "--SetDockType", "true"},
                       tray_env()) {
    for (int i = 0; i < 200 && !system_tray_present(); ++i) std::this_thread::sleep_for(25ms);
  }
  // The negative number signals the whole process group of the tray. Waiting until it is gone
  // matters to the tests that assert there is no system tray when they begin.
  ~SystemTray() {
    ::kill(-tray_.pid(), SIGTERM);
    for (int i = 0; i < 200 && system_tray_present(); ++i) std::this_thread::sleep_for(25ms);
  }

 private:
  // Static because it runs while tray_ is still being constructed.
  static std::map<std::string, std::string> tray_env() {
    auto env = desktop_env();
    env["PATH"] = "/usr/bin:/bin";
    return env;
  }
  Child tray_;
};

TEST(RealWindow, HiddenStartStaysInTheTrayUntilASecondLaunch) {
  // Declared first and so destroyed last: the tray outlives the program under test.
  SystemTray tray;
  ASSERT_TRUE(system_tray_present()) << "trayer owns the tray selection";
  TempDir dir;
  ReportServer server;
  Json config = fixture_config(server);
  // Makes the page try to leave the app's origin and open other addresses; the results are checked
  // after the second launch.
  config["navigateAway"] = true;
  auto assets = pack_fixture(dir.path(), config);
  auto env = app_env(dir.path(), assets);
  // The system's handler for web addresses: a stand-in browser that notes
  // what it was asked to open.
  const fs::path opened = dir / "opened.txt";
  // Appends one line per address, so the number of lines is the number of times it was started.
  write_file(dir / "fake-browser", "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(dir / "fake-browser", fs::perms::owner_all);
  fs::create_directories(dir / "home/.local/share/applications");
  write_file(dir / "home/.local/share/applications/fake-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + (dir / "fake-browser").string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  fs::create_directories(dir / "home/.config");
  write_file(dir / "home/.config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
             "x-scheme-handler/https=fake-browser.desktop\n");
  Child app({app_path().string(), "--hidden"}, env);
  ASSERT_TRUE(server.wait_for("/report/main/ready", 60s)) << read_file(app.output());
  // Leaves time for a window that wrongly appears shortly after the page is ready.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(visible_windows("Zemora").empty()) << "--hidden leaves the main window unmapped";
  auto lines = log_lines(dir.path());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("cli:", 0) == 0; }),
            0);
  expect_start_sequence(without_volatile(lines));
  EXPECT_TRUE(wait_for_log_line(dir.path(), "run-event: ready", 5s));
  // The first start turned start at log-on on, with --hidden.
  EXPECT_EQ(read_file(dir / "home/.config/com.zemora.desktop/companion-autostart-initialized"), "1");
  EXPECT_NE(read_file(dir / "home/.config/autostart/zemora.desktop")
                .find("Exec=\"" + fs::canonical(app_path()).string() + "\" --hidden\n"),
            std::string::npos);

  // A second launch without arguments brings the main window forward.
  Child second({app_path().string()}, env);
  // The second process ends with 0 because the running one takes over its request.
  ASSERT_EQ(second.wait(20s), std::optional<int>(0));
  for (int i = 0; i < 100 && visible_windows("Zemora").empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(visible_windows("Zemora").size(), 1u);
  EXPECT_TRUE(wait_for_log_line(dir.path(), R"(single_instance: received launch with argv=[")" +
                                                app_path().string() + R"("])",
                                5s));
  // Leaving the app's origin is refused: the page stays, no window opens.
  auto still = server.wait_for("/report/main/still-here", 10s);
  ASSERT_TRUE(still);
  EXPECT_EQ((*still)["href"], "zemora://app/index.html");
  EXPECT_FALSE(has_request(server, "GET /popup.html"));
  // Addresses that pass the open rule went to the system's handler instead.
  for (int i = 0; i < 100 && split_lines(fs::exists(opened) ? read_file(opened) : "").size() < 2; ++i)
    std::this_thread::sleep_for(50ms);
  auto handed = split_lines(fs::exists(opened) ? read_file(opened) : "");
  // The two addresses may be handed over in either order.
  std::sort(handed.begin(), handed.end());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(handed, (std::vector<std::string>{base + "/elsewhere.html", base + "/link.html"}));
  EXPECT_FALSE(has_request(server, "GET /link.html"));
  EXPECT_EQ(visible_windows("Zemora").size(), 1u);

  // Closing the main window hides it to the tray; the program stays.
  auto ids = visible_windows("Zemora");
  ASSERT_EQ(ids.size(), 1u);
  request_close(ids[0]);
  EXPECT_TRUE(wait_for_log_line(
      dir.path(), "window-event: main close-requested -> hidden to tray (ELVY companion stays active at OS level)", 5s));
  for (int i = 0; i < 50 && !visible_windows("Zemora").empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(visible_windows("Zemora").empty());
  // An empty result means that the process was still running when the time ran out.
  EXPECT_FALSE(app.wait(200ms));
  for (const auto& state : window_states("Zemora")) EXPECT_EQ(state, "withdrawn") << "hidden, not minimised";

  // The second launch logged its own start-up but no build line.
  lines = log_lines(dir.path());
  // Counted over both launches, which share one log: a single build line, but two start-up lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "builder: build succeeded"), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("app startup; log=") != std::string::npos; }),
            2);
}

// A desktop panel's StatusNotifier watcher also counts as a tray: closing
// hides the window, as with an XEmbed system tray.
TEST(RealWindow, AStatusNotifierWatcherIsATray) {
  // Without this, an XEmbed tray left on the desktop could be the reason for hiding, and the
  // watcher would not be tested.
  ASSERT_FALSE(system_tray_present());
  auto watcher_env = desktop_env();
  watcher_env["PATH"] = "/usr/bin:/bin";
  Child watcher({"/usr/bin/python3", (test_source_dir() / "desktop_host/host_programs/status_notifier_watcher.py").string()},
                watcher_env);
  // Asks the bus whether the watcher's name has an owner. gdbus prints the reply as a tuple with a
  // line break, which is why the text looks like this.
  auto owned = [] {
    return gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                  "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"})
               .out == "(true,)\n";
  };
  for (int i = 0; i < 200 && !owned(); ++i) std::this_thread::sleep_for(25ms);
  // The name must be taken before the program starts, so that the watcher is there when the
  // program looks for a tray.
  ASSERT_TRUE(owned()) << read_file(watcher.output());
  TempDir dir;
  ReportServer server;
  auto env = app_env(dir.path(), pack_fixture(dir.path(), fixture_config(server)));
  Child app({app_path().string()}, env);
  ASSERT_TRUE(server.wait_for("/report/main/ready", 60s)) << read_file(app.output());
  std::vector<std::string> ids;
  for (int i = 0; i < 100 && ids.empty(); ++i) {
    ids = visible_windows("Zemora");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(ids.size(), 1u);
  request_close(ids[0]);
  EXPECT_TRUE(wait_for_log_line(
      dir.path(), "window-event: main close-requested -> hidden to tray (ELVY companion stays active at OS level)", 5s));
  for (int i = 0; i < 50 && !visible_windows("Zemora").empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(visible_windows("Zemora").empty());
  for (const auto& state : window_states("Zemora")) EXPECT_EQ(state, "withdrawn");
}

// With no notification area (stock Xvfb + openbox: no system tray, no
// StatusNotifier watcher) the window is never hidden where the user cannot
// reach it: a start at log-on starts minimised and closing minimises.
TEST(RealWindow, WithoutATrayHiddenStartAndCloseMinimise) {
  // The opposite setting to the tray tests: hiding would leave the user no way back to the window.
  ASSERT_FALSE(system_tray_present());
  TempDir dir;
  ReportServer server;
  auto env = app_env(dir.path(), pack_fixture(dir.path(), fixture_config(server)));
  Child app({app_path().string(), "--hidden"}, env);
  ASSERT_TRUE(server.wait_for("/report/main/ready", 60s)) << read_file(app.output());
  EXPECT_TRUE(wait_for_log_line(dir.path(), "setup: no tray on this desktop; started minimized instead of hidden", 5s));
  std::vector<std::string> states;
  // Waits for exactly one window, in the iconic state. An empty list or a second window does not
  // end the loop early.
  for (int i = 0; i < 100 && states != std::vector<std::string>{"iconic"}; ++i) {
    std::this_thread::sleep_for(50ms);
    states = window_states("Zemora");
  }
  EXPECT_EQ(states, std::vector<std::string>{"iconic"}) << "on the task bar, not withdrawn";

  // Restores the window, so that the close request below acts on a visible one.
  Child second({app_path().string()}, env);
  ASSERT_EQ(second.wait(20s), std::optional<int>(0));
  for (int i = 0; i < 100 && visible_windows("Zemora").empty(); ++i) std::this_thread::sleep_for(50ms);
  auto ids = visible_windows("Zemora");
  ASSERT_EQ(ids.size(), 1u);
  request_close(ids[0]);
  EXPECT_TRUE(wait_for_log_line(dir.path(), "window-event: main close-requested -> minimized (no tray on this desktop)", 5s));
  // The list still holds "iconic" from the first half, and without clearing it the loop would end
  // before looking at the window again.
  states.clear();
  for (int i = 0; i < 100 && states != std::vector<std::string>{"iconic"}; ++i) {
    std::this_thread::sleep_for(50ms);
    states = window_states("Zemora");
  }
  EXPECT_EQ(states, std::vector<std::string>{"iconic"});
  EXPECT_FALSE(app.wait(200ms)) << "closing never quits";
}

// Two runs share one temporary home but report to different servers. The first stores a value and
// quits, and the second has to find it.
TEST(RealWindow, LocalStorageSurvivesARestartAndQuitEndsCleanly) {
  TempDir dir;
  ReportServer first_server;
  auto env = app_env(dir.path(), pack_fixture(dir.path(), fixture_config(first_server, true)));
  {
    // The scope ends the first process before the second starts; otherwise the second launch would
    // be handed to the first.
    Child app({app_path().string()}, env);
    auto ready = first_server.wait_for("/report/main/ready", 60s);
    ASSERT_TRUE(ready) << read_file(app.output()) << read_file(startup_log(dir.path()));
    // Nothing is stored yet on the first start, which shows that the value found later comes from
    // this run.
    EXPECT_TRUE((*ready)["stored"].is_null());
    // The page calls quit_zemora; the exit passes and ends with code 0.
    ASSERT_EQ(app.wait(30s), std::optional<int>(0)) << read_file(app.output());
    auto lines = log_lines(dir.path());
    // The last two lines must be these, so nothing may be logged after the exit.
    std::vector<std::string> tail(lines.end() - 2, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"run-event: exit-requested code=Some(0)", "run-event: exit"}));
  }
  ReportServer second_server;
  Json config = fixture_config(second_server);
  // Asks the page to open a confirmation dialog, which the end of the test answers from the
  // keyboard.
  config["dialog"] = true;
  // The same folders; the new server's origin admitted as the first one was.
  env = app_env(dir.path(), pack_fixture(dir.path(), config));
  Child app({app_path().string()}, env);
  auto ready = second_server.wait_for("/report/main/ready", 60s);
  ASSERT_TRUE(ready) << read_file(app.output()) << read_file(startup_log(dir.path()));
  EXPECT_EQ((*ready)["stored"], "kept-main");

  // A native confirmation dialog answers the page without blocking it.
  std::vector<std::string> ids;
  for (int i = 0; i < 200 && ids.empty(); ++i) {
    ids = visible_windows("Zemora dialog check");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(ids.size(), 1u);
  // Waits until the dialog is active, so that the Return key goes to it and not to the main
  // window.
  xdotool({"windowactivate", "--sync", ids[0]});
  xdotool({"key", "Return"});
  auto answer = second_server.wait_for("/report/main/dialog", 10s);
  ASSERT_TRUE(answer);
  // Return presses the confirming button, and the page gets true as the value of a successful
  // call.
  EXPECT_EQ(*answer, Json::parse(R"({"ok":true,"value":true})"));
}

TEST(RealWindow, WorkerThreadEventsReachEveryWindowAndEmitToOnlyItsTarget) {
  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), fixture_config(server));
  auto env = app_env(dir.path(), assets);
  // Runs a separate fixture program in place of the app, with the packed assets as its argument.
  Child host({test_program("host_events_fixture").string(), assets.string()}, env);
  for (const char* label : {"main", "elvy-companion-popup"})
    ASSERT_TRUE(server.wait_for(std::string("/report/") + label + "/ready", 60s)) << read_file(host.output());
  // Waits for one event in each of the two windows, up to five seconds, before anything is
  // counted.
  for (int i = 0; i < 100 && (event_reports(server, "main", "fixture:broadcast") < 3 ||
                              event_reports(server, "elvy-companion-popup", "fixture:targeted") < 3);
       ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(event_reports(server, "main", "fixture:broadcast"), 3u);
  EXPECT_GE(event_reports(server, "elvy-companion-popup", "fixture:broadcast"), 3u);
  EXPECT_GE(event_reports(server, "elvy-companion-popup", "fixture:targeted"), 3u);
  // Checked after the popup has received its targeted events, so one sent to the main window by
  // mistake has had time to show up.
  EXPECT_EQ(event_reports(server, "main", "fixture:targeted"), 0u);
}

TEST(RealWindow, TrayMenuOverTheSessionBus) {
  TempDir dir;
  ReportServer server;
  auto env = app_env(dir.path(), pack_fixture(dir.path(), fixture_config(server)));
  Child app({app_path().string()}, env);
  ASSERT_TRUE(server.wait_for("/report/main/ready", 60s)) << read_file(app.output());
  // The tray's objects are reached through the bus name of this very process, so another program's
  // tray cannot answer in its place.
  std::string name = bus_name_of(app.pid());
  ASSERT_FALSE(name.empty());
  const std::string menu = "/org/ayatana/NotificationItem/elvy_tray/Menu";
  // Asks for the layout from the root item 0 down to every depth, which is what -1 means. The "--"
  // keeps gdbus from reading -1 as an option.
  auto layout = gdbus({"--dest", name, "--object-path", menu, "--method",
                       "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "['label', 'enabled']"});
  const std::vector<std::pair<std::string, bool>> items = {
      {"Open Zemora", true},
      {"\u2728 Zoda Ri DO (Voice + Cursor + Mark Screen) [Ctrl+Shift]", true},
      {"\u26A1 Bottom Companion Popup [Ctrl \u00D7 2]", true},
      {"Quit", true}};
  // Carried from one item to the next, so each label must be found after the one before it and the
  // order of the menu is tested too.
  std::size_t at = 0;
  for (const auto& [label, enabled] : items) {
    at = layout.out.find("<'" + label + "'>", at);
    ASSERT_NE(at, std::string::npos) << label << " in " << layout.out;
    // The nearest braces around the label enclose the properties of that one item.
    const std::size_t begin = layout.out.rfind('{', at);
    const std::size_t end = layout.out.find('}', at);
    const std::string props = layout.out.substr(begin, end - begin);
    // In this menu protocol an item counts as enabled unless it says otherwise, so a missing
    // property passes for an enabled item.
    EXPECT_EQ(props.find("'enabled': <false>") != std::string::npos, !enabled) << label << ": " << props;
  }
  // The start-up recovery builds the popup; the tray's item then reaches it.
  ASSERT_TRUE(server.wait_for("/report/elvy-companion-popup/ready", 60s)) << read_file(app.output());
  click_tray_item(name, 3);  // marking: tells every page, even where the guide cannot open
  click_tray_item(name, 4);  // the popup
  // Both clicks are answered asynchronously, so the loop goes on until each event has been seen at
  // least once.
  for (int i = 0; i < 100 && (event_reports(server, "main", "elvy:bottom-companion:toggle") == 0 ||
                              event_reports(server, "main", "elvy:hold-it:mark-screen") == 0);
       ++i)
    std::this_thread::sleep_for(50ms);
  // Exactly one report for one click; an event delivered twice would fail here.
  EXPECT_EQ(event_reports(server, "main", "elvy:hold-it:mark-screen"), 1u);
  EXPECT_EQ(event_reports(server, "main", "elvy:bottom-companion:toggle"), 1u);
  // Goes last because it ends the process that all the steps above talk to.
  click_tray_item(name, 5);  // Quit
  ASSERT_EQ(app.wait(20s), std::optional<int>(0));
  auto lines = log_lines(dir.path());
  std::vector<std::string> tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"run-event: exit-requested code=Some(0)", "run-event: exit"}));
}

TEST(RealWindow, ErrorBoxModeShowsADialogAndEndsWithZero) {
  TempDir dir;
  // Points to an assets file that this test does not create, so the box has to appear without any
  // pages.
  auto env = app_env(dir.path(), dir / "unused.bin");
  Child box({app_path().string(), "--zemora-error-box", "Zemora encountered an error.\n\nboom"}, env);
  std::vector<std::string> ids;
  for (int i = 0; i < 200 && ids.empty(); ++i) {
    ids = visible_windows("Zemora startup error");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(ids.size(), 1u) << read_file(box.output());
  // Without this check, a box that closed by itself with code 0 would look the same as one that
  // was answered.
  EXPECT_FALSE(box.wait(300ms)) << "the box waits for the user";
  xdotool({"windowactivate", "--sync", ids[0]});
  xdotool({"key", "Return"});
  auto code = box.wait(10s);
  // If the key press did not end the box, it is closed through the window manager instead. The
  // exit code has to be 0 either way.
  if (!code) {
    request_close(ids[0]);
    code = box.wait(10s);
  }
  EXPECT_EQ(code, std::optional<int>(0));
  EXPECT_FALSE(fs::exists(startup_log(dir.path()))) << "the box itself writes no log";
}
}  // namespace real_window_test
