// The real front end in the real desktop host: the main window renders the
// workbench, and the same page with ?panel=elvy-timer renders the timer's
// root. A small probe module, added to a copy of the built pages, reports
// what the page shows to the test's loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "desktop_harness.hpp"
#include "support/test_env.hpp"

namespace frontend_smoke_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zem;
using namespace zem::test;

namespace {

// One script serves both page loads of the same window. The first load has no panel in its query,
// so it polls for the title bar, reports "workbench" and three seconds later moves the window to
// the timer's address. That load runs the module again, takes the other branch and reports
// "panel". The window keeps its label, which is why the test finds both reports under
// /report/main/.
std::string probe(int port) {
  // The raw string is cut in two so that the port can be joined in: the first part ends inside a
  // JavaScript string and the second opens with the quote that closes it. Port 40123 gives a base
  // address ending in ":40123". The JS delimiter lets the script hold quotes and brackets freely,
  // as long as it never contains the closing mark itself.
  return R"JS(const base = "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(";
const label = window.__ZEMORA_INTERNALS__ ? window.__ZEMORA_INTERNALS__.label : "(none)";
const report = (name, data) =>
  fetch(`${base}/report/${label}/${name}`, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
const panel = new URLSearchParams(location.search).get("panel");
const poll = (check, then) => {
  const t = setInterval(() => {
    const found = check();
    if (found) {
      clearInterval(t);
      then(found);
    }
  }, 100);
};
if (!panel) {
  poll(() => document.querySelector("[data-zem-titlebar]"), (bar) => {
    const mark = performance.getEntriesByName("zem:workbench-rendered")[0];
    report("workbench", {
      title: bar.innerText,
      workbench: !!document.querySelector("[data-workbench]"),
      splash: !!document.getElementById("boot-splash"),
      controls: !!document.querySelector("[title='Minimize']"),
      rendered: mark ? mark.startTime : null,
    });
    setTimeout(() => (location.href = "index.html?panel=elvy-timer"), 3000);
  });
} else {
  poll(() => document.querySelector("[data-root-view]"), (root) =>
    report("panel", {
      view: root.getAttribute("data-root-view"),
      text: root.innerText,
      transparent: document.documentElement.classList.contains("transparent-panel-window"),
    }));
}
)JS";
}

// Walks a fresh profile's first minutes: past the suite gate, the folder of
// the launch in the explorer, then the folder of a second launch, an edit,
// and the tray's Quit asking about it.
std::string workspace_probe(int port) {
  // The script reads window.FIRST and window.SECOND, so the caller has to put their assignments in
  // front of this text. The steps run strictly in turn, and `until` here has no time limit: a step
  // that never comes true holds back all later reports, and the test notices through its own
  // time-out. The "step" reports exist to show in a failure message how far the page got.
  return R"JS(const base = "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(";
const report = (name, data) =>
  fetch(`${base}/report/main/${name}`, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
const until = (check) =>
  new Promise((done) => {
    const t = setInterval(() => {
      const v = check();
      if (v) {
        clearInterval(t);
        done(v);
      }
    }, 100);
  });
const rows = () => [...document.querySelectorAll("[data-path]")].map((e) => e.getAttribute("data-path"));
const explorer = (root) => {
  const el = document.querySelector("[data-explorer-root]");
  return el && el.getAttribute("data-explorer-root") === root && rows().length > 0 ? el : null;
};
window.addEventListener("error", (e) => report("page-error", { message: String(e.message) }));
(async () => {
  report("step", { at: "start", body: document.body.innerText.slice(0, 200) });
  // The gate follows the first-use overlays before it, a moment after the workbench.
  await until(() => document.querySelector("[data-workbench]"));
  const gate = await Promise.race([
    until(() => document.querySelector("[role='dialog'][aria-label='Pick your workspace']")),
    new Promise((r) => setTimeout(() => r(null), 8000)),
  ]);
  const hadGate = !!gate;
  // The gate may be drawn a moment before its key handler is attached.
  for (let i = 0; hadGate && i < 30 && document.querySelector("[aria-label='Pick your workspace']"); i++) {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await new Promise((r) => setTimeout(r, 100));
  }
  report("step", { at: "gate", hadGate });
  setTimeout(() => report("step", { at: "explorer?", root: document.querySelector("[data-explorer-root]")?.getAttribute("data-explorer-root") ?? null, rows: rows(), want: window.FIRST, text: document.body.innerText.slice(0, 300) }), 8000);
  const a = await until(() => explorer(window.FIRST));
  await until(() => (document.querySelector(".zem-statusbar")?.innerText || "").includes("⎇"));
  report("first", {
    hadGate,
    gateGone: !document.querySelector("[aria-label='Pick your workspace']"),
    header: a.innerText.split("\n")[0],
    rows: rows(),
    marks: [...document.querySelectorAll("[data-git-mark]")].map((e) => e.closest("[data-path]").getAttribute("data-path") + "=" + e.getAttribute("data-git-mark")),
    status: document.querySelector(".zem-statusbar").innerText,
  });
  const b = await until(() => explorer(window.SECOND));
  report("second", { header: b.innerText.split("\n")[0], rows: rows() });
  document.querySelector("[data-path='notes.txt']").click();
  // An edit of the code editor's model, as typing makes one.
  const model = await until(() => document.querySelector("[data-monaco-editor$='/notes.txt'] .view-lines") && window.__zemLSP?.getModel("notes.txt"));
  model.setValue("changed here\n");
  await until(() => document.querySelector("[data-dirty]"));
  // Time for the count of unsaved tabs to reach the native side.
  await new Promise((r) => setTimeout(r, 700));
  report("edited", { tab: document.querySelector("[data-dirty]").innerText });
  const prompt = await until(() => document.querySelector("[role='alertdialog']"));
  report("quit-prompt", {
    title: prompt.getAttribute("aria-label"),
    buttons: [...prompt.querySelectorAll("button")].map((x) => x.innerText),
  });
  [...prompt.querySelectorAll("button")].find((x) => x.innerText === "Don't Save").click();
})();
)JS";
}

// A profile past its first run (welcome seen, onboarding done), so that no
// first-use overlay takes the keys or the focus the tests give the page.
constexpr const char* kPastFirstRun = R"JS(try {
  if (localStorage.getItem("zemra:onboarding:v2") === null)
    localStorage.setItem("zemra:onboarding:v2", JSON.stringify({ completedAt: "2026-01-01T00:00:00.000Z" }));
  if (localStorage.getItem("zemra.welcome.seenVersion") === null) localStorage.setItem("zemra.welcome.seenVersion", "2.50.4");
} catch (e) {}
)JS";

// The built front end with the probe loaded before the entry.
fs::path pack_frontend(const fs::path& dir, int port, const std::string& probe_text = {},
                       const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  // The first-run marks are put before the probe text because both become one module that runs
  // ahead of the entry, so local storage is filled before the front end starts. An empty
  // `probe_text` selects the default probe, and only then is `port` used; the other probes already
  // carry their port in their text.
  return pack_frontend_with(dir, std::string(kPastFirstRun) + (probe_text.empty() ? probe(port) : probe_text), extra);
}

}  // namespace

// Follows a single window through two page loads, workbench first and timer panel second. The
// screenshot has to be taken between the two reports, while the workbench is still on screen.
TEST(FrontendSmoke, WorkbenchAndTimerPanelRenderInTheHost) {
  TempDir dir;
  // The order of these locals matters. The server must be listening before the pages are packed,
  // since its port is written into the probe, and it must exist before `app_env` is called.
  // Destruction runs backwards, so the app is ended first, then the server, then the folder both
  // of them use.
  ReportServer server;
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port()));
  Child app({app_path().string()}, env);

  // The wait covers the start of the program as well as the first render. The assertion after it
  // must be a fatal one, because the lines below dereference the optional.
  auto workbench = server.wait_for("/report/main/workbench", 60s);
  ASSERT_TRUE(workbench) << read_file(app.output());
  EXPECT_NE((*workbench)["title"].get<std::string>().find("Zemora"), std::string::npos) << workbench->dump();
  EXPECT_NE((*workbench)["title"].get<std::string>().find("Engineer"), std::string::npos) << workbench->dump();
  EXPECT_TRUE((*workbench)["workbench"].get<bool>());
  // The page looks for the splash at the moment the title bar is first found, so this also checks
  // that the splash is gone by then and not merely some time later.
  EXPECT_FALSE((*workbench)["splash"].get<bool>());
  EXPECT_TRUE((*workbench)["controls"].get<bool>()) << "window controls on the desktop";

  // Gives the window time to paint what the page has already built. The pause must stay well below
  // the three seconds after which the probe leaves the workbench, or the picture would show the
  // timer page.
  std::this_thread::sleep_for(700ms);
  auto shot = zem::test::build_dir() / "frontend-workbench.png";
  // A blank page yields one colour or a few, so more than 16 in this 1400 by 900 area means that
  // real content was drawn. The picture goes to the build folder and not to the test's temporary
  // one, where it can be looked at after a failure.
  EXPECT_GT(distinct_colours(100, 50, 1400, 900, shot), 16u) << "the window shows more than a blank page";

  // Sent by the second page load, at the earliest three seconds after the workbench report.
  auto panel = server.wait_for("/report/main/panel", 30s);
  ASSERT_TRUE(panel) << read_file(app.output());
  EXPECT_EQ((*panel)["view"], "elvy-timer");
  EXPECT_TRUE((*panel)["transparent"].get<bool>());
  EXPECT_NE((*panel)["text"].get<std::string>().find("Focus Timer"), std::string::npos);
}

// A folder named at launch opens in the explorer through the workspace
// manager, a second launch's folder replaces it, the status bar and the
// explorer show git at once, and Quit from the tray asks about unsaved work.
TEST(FrontendSmoke, LaunchFolderSecondLaunchAndQuitWithUnsavedWork) {
  TempDir dir;
  ReportServer server;
  // The folder names are part of the test: the explorer's header is expected to read "alpha" and
  // later "beta".
  const fs::path first = dir / "alpha";
  const fs::path second = dir / "beta";
  fs::create_directories(first / "src");
  fs::create_directories(second);
  write_file(first / "README.md", "# alpha\n");
  write_file(first / "src" / "main.ts", "export {};\n");
  write_file(second / "notes.txt", "beta notes\n");
  // Runs git inside the first folder. The environment holds just PATH and a HOME in the temporary
  // folder, so the settings of whoever runs the tests do not apply, and the name and address a
  // commit needs are passed with -c. ASSERT_EQ returns from the enclosing function, here the
  // lambda, which is why the lambda must return nothing.
  auto git = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/git", "-C", first.string(), "-c", "user.name=t", "-c", "user.email=t@e"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(run_program(argv, {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}}).exit_code, 0);
  };
  // The three commands prepare the marks checked below. Only README.md is added and committed, so
  // src stays untracked and must show as U. The branch is named explicitly because the status
  // bar's text is compared with it, and git's default name depends on version and settings.
  git({"init", "-q", "-b", "trunk"});
  git({"add", "README.md"});
  git({"commit", "-q", "-m", "first"});
  // Must come after the commit: the file then differs from the committed one and shows as M.
  write_file(first / "README.md", "# alpha, changed\n");
  // The probe compares the explorer's root with these strings exactly, so symbolic links in the
  // temporary path are resolved first. `canonical` throws for a path that does not exist, hence
  // the folders are made earlier.
  const std::string a = fs::canonical(first).string();
  const std::string b = fs::canonical(second).string();
  std::string text = workspace_probe(server.port());
  // Dumping the path as JSON adds the quotes and escapes it needs, which makes it a valid
  // JavaScript string literal even when it holds a quote or a backslash. The assignments go in
  // front because the probe reads both names later.
  text = "window.FIRST = " + Json(a).dump() + "; window.SECOND = " + Json(b).dump() + ";\n" + text;
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port(), text));
  Child app({app_path().string(), first.string()}, env);

  // The limit leaves room for the probe's own pauses: up to 8 seconds waiting for the gate and up
  // to 3 more, 30 tries of 100 ms, pressing Escape at it, on top of the program's start.
  auto shown = server.wait_for("/report/main/first", 90s);
  // Collected before the assertion so that a time-out shows which steps the page did report, next
  // to the program's own output.
  std::string steps;
  for (const auto& r : server.reports()) steps += r.path + " " + r.body.dump() + "\n";
  ASSERT_TRUE(shown) << steps << read_file(app.output());
  EXPECT_TRUE((*shown)["hadGate"].get<bool>()) << "a fresh profile meets the suite gate";
  EXPECT_TRUE((*shown)["gateGone"].get<bool>()) << "Escape closes it";
  EXPECT_EQ((*shown)["header"], "alpha");
  // The page lists rows in the order it draws them. Sorting first makes the comparisons below
  // about which entries are there and not about their order.
  auto sorted = [](const Json& list) {
    std::vector<std::string> v = list.get<std::vector<std::string>>();
    std::sort(v.begin(), v.end());
    return v;
  };
  // src is listed but src/main.ts is not, since folders start closed and only drawn rows carry a
  // path.
  EXPECT_EQ(sorted((*shown)["rows"]), (std::vector<std::string>{"README.md", "src"}));
  // Each entry is the row's path, an equals sign and its mark, as the probe joins them.
  EXPECT_EQ(sorted((*shown)["marks"]), (std::vector<std::string>{"README.md=M", "src=U"}));
  // The escape is the branch sign whose appearance in the status bar the probe waits for before it
  // reports. The opening bracket after the name makes sure that the branch name ends there.
  EXPECT_NE((*shown)["status"].get<std::string>().find("\u2387 trunk ("), std::string::npos) << shown->dump();

  // The same environment means the same profile folders, which is how the second process meets the
  // running one. It is expected to hand over its folder and end with 0. If it were still running
  // after 20 seconds, `wait` would give nullopt and the comparison would fail.
  Child again({app_path().string(), second.string()}, env);
  ASSERT_EQ(again.wait(20s), std::optional<int>(0));
  auto switched = server.wait_for("/report/main/second", 30s);
  ASSERT_TRUE(switched) << read_file(app.output());
  EXPECT_EQ((*switched)["header"], "beta");
  EXPECT_EQ(sorted((*switched)["rows"]), std::vector<std::string>{"notes.txt"}) << "none of alpha's files under beta's name";

  // Quit must not be clicked before this report. The probe sends it 700 ms after the tab turned
  // dirty, so that the native side has had time to learn of the unsaved tab; without that there
  // would be nothing for Quit to ask about.
  ASSERT_TRUE(server.wait_for("/report/main/edited", 30s));
  EXPECT_TRUE(wait_for_log_line(dir.path(), "single_instance: opening workspace " + b, 5s));
  // The name is looked up by the first process, which owns the window and the tray; the second one
  // has already ended.
  const std::string bus = bus_name_of(app.pid());
  ASSERT_FALSE(bus.empty());
  click_tray_item(bus, 5);  // Quit
  auto prompt = server.wait_for("/report/main/quit-prompt", 20s);
  ASSERT_TRUE(prompt) << read_file(app.output());
  EXPECT_EQ((*prompt)["title"], "Quit Zemora?");
  // The whole list is compared, so the labels and their order are both fixed. The probe then finds
  // "Don't Save" by its exact text and clicks it right after sending this report.
  EXPECT_EQ((*prompt)["buttons"], Json::parse(R"(["Save", "Don't Save", "Cancel"])"));
  // The count is 1 because the probe edited one tab, notes.txt.
  EXPECT_TRUE(wait_for_log_line(dir.path(), "tray: quit asks the page first (1 unsaved)", 5s));
  // "Don't Save" quits through the quit command: the program ends with 0
  // and the file on disk is untouched.
  EXPECT_EQ(app.wait(30s), std::optional<int>(0)) << read_file(app.output());
  EXPECT_EQ(read_file(second / "notes.txt"), "beta notes\n");
}

namespace {

// Opens the terminal panel and reports what its screen shows as the test
// types into it with real key presses.
std::string terminal_probe(int port) {
  // Page and test work hand in hand: the test types a line, the shell prints a marker, and the
  // probe finds it in the terminal's text and reports. The markers are chosen so that the echoed
  // command line cannot match, only its output. The "debug" report after 20 seconds is waited for
  // by no one and serves the failure message.
  return R"JS(const base = "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(";
const report = (name, data) =>
  fetch(`${base}/report/main/${name}`, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
const until = (check) =>
  new Promise((done) => {
    const t = setInterval(() => {
      const v = check();
      if (v) {
        clearInterval(t);
        done(v);
      }
    }, 100);
  });
const screen = () => document.querySelector("[data-terminal='panel'] .xterm-rows")?.innerText ?? "";
setTimeout(() => report("debug", { screen: screen(), bottom: document.querySelector(".zem-bottom")?.innerText.slice(0, 300) ?? null }), 20000);
(async () => {
  await until(() => document.querySelector("[role='dialog'][aria-label='Pick your workspace']") || document.querySelector("[data-workbench]"));
  // The first-use picker comes after the workbench's first paint and takes
  // the keyboard while it shows: it is waited for (10 s at most) and closed.
  for (let i = 0, seen = false; i < 100; i++) {
    const picker = document.querySelector("[aria-label='Pick your workspace']");
    if (picker) {
      seen = true;
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    } else if (seen) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "`", code: "Backquote", ctrlKey: true, bubbles: true }));
  const tab = await until(() => [...document.querySelectorAll("[role='tab']")].find((t) => t.innerText === "TERMINAL"));
  tab.click();
  // The shell's prompt: "$ " for a user, "# " for root.
  await until(() => /[$#]$/.test(screen().trimEnd()));
  document.querySelector("[data-terminal='panel'] .xterm-helper-textarea")?.focus();
  const title = document.title;
  report("ready", { screen: screen() });
  const size1 = await until(() => /SIZE1=(\d+ \d+)/.exec(screen()));
  document.querySelector(".zem-bottom").style.height = "520px";
  await new Promise((r) => setTimeout(r, 600));
  report("size1", { size: size1[1] });
  const size2 = await until(() => /SIZE2=(\d+ \d+)/.exec(screen()));
  report("size2", { size: size2[1] });
  await until(() => screen().includes("TITLE-DONE"));
  report("title", { leaked: screen().includes("owned"), titleKept: document.title === title });
  await until(() => screen().includes("AFTER-2INT"));
  const pid = await until(() => /PID=(\d+)/.exec(screen()));
  report("interrupted", { pid: Number(pid[1]) });
  document.querySelector("[aria-label='Close terminal 1']").click();
  report("closed", {});
})();
)JS";
}

// Reads the process state that Linux puts right after the bracketed command name. "812 (bash) S 1"
// counts as alive, "812 (bash) Z 1" does not: a zombie has ended and only waits for its parent to
// collect it. An empty text counts as ended too.
bool process_alive(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

}  // namespace

// A real shell in the terminal panel: `stty size` follows the panel's size,
// a title sequence changes nothing, Ctrl+C interrupts the running command,
// and closing the tab ends the shell's whole session.
TEST(FrontendSmoke, TerminalRunsARealShell) {
  TempDir dir;
  ReportServer server;
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port(), terminal_probe(server.port())));
  Child app({app_path().string()}, env);
  auto ready = server.wait_for("/report/main/ready", 60s);
  std::string steps;
  for (const auto& r : server.reports()) steps += r.path + " " + r.body.dump() + "\n";
  ASSERT_TRUE(ready) << steps << read_file(app.output()).substr(0, 3000);
  std::vector<std::string> windows;
  // Tries for up to 5 seconds, 100 times 50 ms. The list is filled inside the condition, so after
  // the loop it holds either the window found or nothing, which the next line tells apart.
  for (int i = 0; i < 100 && (windows = visible_windows("Zemora")).empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(windows.empty());
  // The key presses below name no window and go to whichever has the keyboard focus, so the app's
  // window is made active first. --sync waits until that has happened.
  xdotool({"windowactivate", "--sync", windows.front()});
  // Return is sent as a key of its own after the text, and the 10 ms between characters keep the
  // typing at a pace the page can follow.
  auto type = [&](const std::string& line) {
    xdotool({"type", "--delay", "10", line});
    xdotool({"key", "Return"});
  };
  // The probe looks for SIZE1= followed by digits. The typed line has a dollar sign there and does
  // not match; the output, such as "SIZE1=24 80", does.
  type("echo SIZE1=$(stty size)");
  auto size1 = server.wait_for("/report/main/size1", 60s);
  ASSERT_TRUE(size1) << read_file(app.output());
  // The size1 report doubles as a signal. The probe sends it only after setting the panel to 520
  // pixels and waiting 600 ms, so this second command reads the new size. Typed any earlier, it
  // could still print the old one.
  type("echo SIZE2=$(stty size)");
  auto size2 = server.wait_for("/report/main/size2", 60s);
  ASSERT_TRUE(size2);
  EXPECT_NE((*size1)["size"], (*size2)["size"]) << "the terminal's rows follow the panel";
  // Octal escapes: the typed line itself never shows the words looked for.
  type("printf '\\033]0;own\\145d\\007TITLE-\\104ONE\\n'");
  // The shell's printf turns \145 into "e" and \104 into "D", so the output is a title sequence
  // naming "owned", followed by TITLE-DONE. A terminal that consumes the sequence shows only the
  // second part. "leaked" means that the title text landed on the screen, and "titleKept" that the
  // page's own title is the same as before.
  auto title = server.wait_for("/report/main/title", 20s);
  ASSERT_TRUE(title);
  EXPECT_FALSE((*title)["leaked"].get<bool>());
  EXPECT_TRUE((*title)["titleKept"].get<bool>());
  // The command must run longer than the 20 seconds allowed for the "interrupted" report. That way
  // the next marker can arrive in time only if Ctrl+C really ended it.
  type("sleep 60");
  // Lets the shell start the command first, so that Ctrl+C meets the running sleep and not an idle
  // prompt.
  std::this_thread::sleep_for(500ms);
  xdotool({"key", "ctrl+c"});
  // Both markers differ between the typed line and the output: the shell works out 1+1 and prints
  // AFTER-2INT, and it replaces $$ with its own process number, which is what the probe's
  // digits-only pattern needs.
  type("echo AFTER-$((1+1))INT; echo PID=$$");
  auto interrupted = server.wait_for("/report/main/interrupted", 20s);
  ASSERT_TRUE(interrupted) << "Ctrl+C did not end the running command";
  const int shell = (*interrupted)["pid"].get<int>();
  // Numbers up to 1 cannot belong to the shell; process 1 is the system's first process and would
  // never be seen to end.
  ASSERT_GT(shell, 1);
  // The page reports this directly after clicking the close button, not after the shell has ended.
  // The loop below therefore gives the shell up to 5 seconds, 100 times 50 ms.
  ASSERT_TRUE(server.wait_for("/report/main/closed", 10s));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !process_alive(shell);
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "the shell outlived its tab";
}

namespace {

// Every window of the app loads the same page: the main window asks for a
// companion feature (which opens the popup window), the popup and the
// hidden screen-guide window report their roots, and the popup plays a
// companion sound on an event, with no click in any page.
std::string companion_probe(int port) {
  // The audio `start` method is wrapped here because this module runs before the app's code, so
  // that no sound is missed. Each entry keeps the context's state at the moment of starting.
  // `until` gives up after its limit and passes on the last value, so a window reports nulls and
  // false flags instead of staying silent. The 800 ms after the first sound let the context's
  // clock move on before it is read.
  return R"JS(const base = "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(";
const host = window.__ZEMORA_INTERNALS__;
const label = host ? host.label : "(none)";
const report = (name, data) =>
  fetch(`${base}/report/${label}/${name}`, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
const until = (check, ms = 30000) =>
  new Promise((done) => {
    const started = Date.now();
    const t = setInterval(() => {
      const v = check();
      if (v || Date.now() - started > ms) {
        clearInterval(t);
        done(v);
      }
    }, 100);
  });
// Which audio contexts started a sound, and in what state.
const starts = [];
const start = AudioScheduledSourceNode.prototype.start;
AudioScheduledSourceNode.prototype.start = function (...args) {
  starts.push({ node: this, state: this.context.state });
  return start.apply(this, args);
};
window.addEventListener("error", (e) => report("page-error", { message: String(e.message) }));
(async () => {
  if (label === "main") {
    await until(() => document.querySelector("[data-workbench]"));
    // The eyes come in their own chunk, a moment after the bar.
    const eyes = await until(() => document.querySelector("[data-zem-titlebar] .elvy-eyes"), 20000);
    report("main", {
      gate: !!document.querySelector("[role='dialog'][aria-label='Pick your workspace']"),
      eyes: !!eyes,
    });
    await host.invoke("companion_feature_open", { widgetId: "terminal" }).then(
      () => report("asked", { ok: true }),
      (e) => report("asked", { ok: false, error: String(e) }),
    );
    return;
  }
  const root = await until(() => document.querySelector("[data-root-view]"));
  const info = {
    view: root ? root.getAttribute("data-root-view") : null,
    transparent: document.documentElement.classList.contains("transparent-panel-window"),
  };
  if (label !== "elvy-companion-popup") return report("panel", info);
  const feature = await until(() => document.querySelector("[data-feature-panel='terminal']"));
  info.feature = !!feature;
  info.guide = !!document.querySelector("[role='dialog'][aria-label='Permissions guide']");
  window.dispatchEvent(new CustomEvent("elvy:agents:attendance", { detail: {} }));
  await until(() => starts.length > 0, 5000);
  await new Promise((r) => setTimeout(r, 800));
  const ctx = starts[0] && starts[0].node.context;
  info.sound = { starts: starts.length, first: starts[0] ? starts[0].state : null, state: ctx ? ctx.state : null, time: ctx ? ctx.currentTime : 0 };
  report("panel", info);
})();
)JS";
}

}  // namespace

// The companion's windows on the real host: the popup opens for a feature
// asked for in the main window and renders its root and the feature, the
// screen guide's window renders its root while hidden, a companion sound
// plays with no click in the page, and the popup's set-up guide waits while
// the main window's first run (the suite gate) is on screen.
TEST(FrontendSmoke, CompanionPopupAndScreenGuideRenderAndASoundPlaysWithoutAClick) {
  TempDir dir;
  ReportServer server;
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port(), companion_probe(server.port())));
  Child app({app_path().string()}, env);
  // Joins the reports received so far with the first 3000 characters of the program's output. It
  // is streamed into assertions, which evaluate it only when they fail, so it shows the state at
  // that moment.
  auto dump = [&] {
    std::string steps;
    for (const auto& r : server.reports()) steps += r.path + " " + r.body.dump() + "\n";
    return steps + read_file(app.output()).substr(0, 3000);
  };
  auto main = server.wait_for("/report/main/main", 60s);
  ASSERT_TRUE(main) << dump();
  EXPECT_TRUE((*main)["eyes"].get<bool>()) << "the eyes sit in the title bar";
  // Carries the outcome of the page's request to the host: ok is false, with the error's text,
  // when the call was rejected.
  auto asked = server.wait_for("/report/main/asked", 30s);
  ASSERT_TRUE(asked) << dump();
  EXPECT_TRUE((*asked)["ok"].get<bool>()) << asked->dump();

  // The label in the path tells the windows apart. This one comes from the guide's own window,
  // which loads the same page and the same probe as the main window.
  auto guide = server.wait_for("/report/elvy-screen-guide/panel", 60s);
  ASSERT_TRUE(guide) << dump();
  EXPECT_EQ((*guide)["view"], "elvy-screen-guide");
  EXPECT_TRUE((*guide)["transparent"].get<bool>());

  auto popup = server.wait_for("/report/elvy-companion-popup/panel", 60s);
  ASSERT_TRUE(popup) << dump();
  EXPECT_EQ((*popup)["view"], "elvy-companion-popup");
  EXPECT_TRUE((*popup)["transparent"].get<bool>());
  EXPECT_TRUE((*popup)["feature"].get<bool>()) << "the feature asked for in the main window";
  // Checked only if the gate was on screen when the main window reported. Without a gate there is
  // no first run to wait for, and the popup may show its guide.
  if ((*main)["gate"].get<bool>()) EXPECT_FALSE((*popup)["guide"].get<bool>()) << "one first run at a time";
  const Json& sound = (*popup)["sound"];
  EXPECT_GE(sound["starts"].get<int>(), 1) << popup->dump();
  // Browsers keep an audio context "suspended", with its clock at 0, when a page may not play
  // sound without a click. A running state together with a time above 0 shows that audio was
  // really being processed.
  EXPECT_EQ(sound["state"], "running") << popup->dump();
  EXPECT_GT(sound["time"].get<double>(), 0.0) << popup->dump();
  // The probe reports script errors under the label of the window they happen in, so the search
  // goes through all reports for the name alone.
  for (const auto& r : server.reports()) EXPECT_EQ(r.path.find("page-error"), std::string::npos) << r.body.dump();
}

namespace {

// Opens the guides dialog by event, picks one guide and reports how its video loads: "canplay", an
// error with its code, or "timeout" after 20 seconds. It then closes the dialog and fetches the
// video's address again. A fetch of a released blob address is rejected, and that rejection is
// what sets "revoked".
std::string video_guide_probe(int port) {
  // The listeners are attached before `load()` starts the loading afresh, so the outcome cannot
  // slip by unseen. The repeated request for the dialog is stopped before the guide is chosen;
  // otherwise it would open the dialog again after the probe closes it.
  return R"JS(const base = "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(";
const report = (name, data) =>
  fetch(`${base}/report/main/${name}`, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
const until = (check) =>
  new Promise((done) => {
    const t = setInterval(() => {
      const v = check();
      if (v) {
        clearInterval(t);
        done(v);
      }
    }, 100);
  });
(async () => {
  await until(() => document.querySelector("[data-workbench]"));
  const dialog = "[role='dialog'][aria-label='Zemora video guides']";
  // Asked again until the dialog shows: the shell's listeners attach a moment
  // after the workbench is drawn, as a second click on the menu would.
  const ask = setInterval(() => document.querySelector(dialog) || window.dispatchEvent(new Event("zemra:open-video-guides")), 1000);
  window.dispatchEvent(new Event("zemra:open-video-guides"));
  const button = await until(() => [...document.querySelectorAll(`${dialog} nav button`)].find((b) => b.innerText === "AGENT APPROVALS"));
  clearInterval(ask);
  button.click();
  const video = await until(() => document.querySelector("video[data-guide-video]"));
  const src = video.src;
  const outcome = await new Promise((done) => {
    const t = setTimeout(() => done("timeout"), 20000);
    video.addEventListener("canplay", () => (clearTimeout(t), done("canplay")), { once: true });
    video.addEventListener("error", () => (clearTimeout(t), done(`error ${video.error && video.error.code}`)), { once: true });
    video.preload = "auto";
    video.load();
  });
  [...document.querySelectorAll(`${dialog} button`)].find((b) => b.innerText === "Close").click();
  await new Promise((r) => setTimeout(r, 300));
  let revoked = false;
  try {
    await fetch(src);
  } catch {
    revoked = true;
  }
  report("guide", { scheme: src.split(":")[0], outcome, revoked, open: !!document.querySelector(dialog) });
})();
)JS";
}

}  // namespace

// WebKitGTK plays no media from the app's own scheme: a guide plays from a
// blob: address, and that address is gone once the dialog closes.
TEST(FrontendSmoke, VideoGuidePlaysFromABlobAddress) {
  TempDir dir;
  const fs::path clip = dir.path() / "clip.mp4";
  // A test picture of 64 by 64 points at 10 frames a second for one second, so 10 frames.
  // faststart moves the index to the front of the file, which lets a player begin without reading
  // to the end.
  std::vector<std::string> encode = {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10", "-t", "1",
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart", clip.string()};
  // Not every ffmpeg is built with libx264. If the first try fails, the same clip is made with
  // ffmpeg's built-in MPEG-4 encoder.
  if (run_program(encode, {{"PATH", "/usr/bin:/bin"}}).exit_code != 0) {
    // Position 12 holds the encoder's name, counting the program itself as 0. An argument added in
    // front of it moves the position.
    encode[12] = "mpeg4";
    ASSERT_EQ(run_program(encode, {{"PATH", "/usr/bin:/bin"}}).exit_code, 0) << "ffmpeg made no clip";
  }
  ReportServer server;
  // The clip is packed under the name of the guide that the probe picks, so the dialog plays this
  // small file. The test then does not depend on which videos the build contains.
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port(), video_guide_probe(server.port()),
                                               {{"promotion-videos/agent-approvals.mp4", read_file(clip)}}));
  Child app({app_path().string()}, env);
  auto guide = server.wait_for("/report/main/guide", 60s);
  ASSERT_TRUE(guide) << read_file(app.output()).substr(0, 3000);
  // The probe sends what stands before the first colon of the video's address.
  EXPECT_EQ((*guide)["scheme"], "blob") << guide->dump();
  EXPECT_EQ((*guide)["outcome"], "canplay") << guide->dump();
  EXPECT_TRUE((*guide)["revoked"].get<bool>()) << guide->dump();
  EXPECT_FALSE((*guide)["open"].get<bool>());
}

namespace {

// Opens the creator studio, renders a short reel with the automatic choice
// (the page's own encoder where WebCodecs can encode H.264, else the native
// ffmpeg path) and reports the steps, the saved file and the encoding time.
std::string creator_probe(int port) {
  // Session storage outlives a reload of the page, so a second run of this script finds its mark
  // and reports "reloaded" instead of rendering again. Field values are set through the element
  // prototype's own setter, followed by an input or change event, so that the page takes them as
  // user input. `until` gives up after 240 seconds, below the test's 300, so a stuck render is
  // still reported with its steps.
  return R"JS(const base = "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(";
const report = (name, data) =>
  fetch(`${base}/report/main/${name}`, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
const until = (check, ms = 240000) =>
  new Promise((done) => {
    const end = Date.now() + ms;
    const t = setInterval(() => {
      const v = check();
      if (v || Date.now() > end) {
        clearInterval(t);
        done(v || null);
      }
    }, 100);
  });
(async () => {
  // A crashed web process is reloaded by the host: say so instead of
  // starting a second render.
  if (sessionStorage.getItem("creator-probe")) return report("reel", { reloaded: true });
  sessionStorage.setItem("creator-probe", "1");
  if (location.hash !== "#core") location.hash = "core";
  await until(() => document.querySelector("[data-zem-titlebar]"));
  const creator = () => [...document.querySelectorAll("button")].find((b) => b.innerText.trim() === "Creator" && b.offsetParent);
  if (!creator()) document.querySelector("[title='Switch to Core suite']")?.click();
  (await until(creator)).click();
  const box = await until(() => document.querySelector("[aria-label='Reel request']"));
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "make a 10 sec reel about teak sofas");
  box.dispatchEvent(new Event("input", { bubbles: true }));
  await until(() => document.querySelector("[data-testid='creator-plan']")?.innerText.includes("10s"));
  const render = [...document.querySelectorAll("button")].find((b) => b.innerText === "Render reel");
  const started = performance.now();
  render.click();
  let encodeStart = null;
  // The step list sits in the closed report: its text, not what shows.
  const steps = () => [...document.querySelectorAll("[aria-label='Render steps'] li")].map((li) => li.textContent.trim());
  const done = await until(() => {
    if (encodeStart === null && steps().some((s) => s.startsWith("Designing and encoding") || s.startsWith("Rendering scene"))) encodeStart = performance.now();
    return document.querySelector("[data-testid='creator-output'] span") || document.querySelector(".zem-creator-error[role='alert']");
  });
  const end = performance.now();
  report("reel", {
    output: done && done.tagName === "SPAN" ? done.innerText.replace(/^Saved /, "") : null,
    error: done && done.tagName !== "SPAN" ? done.innerText : null,
    steps: steps(),
    seconds: (end - started) / 1000,
    encodeSeconds: encodeStart === null ? null : (end - encodeStart) / 1000,
    webCodecs: typeof VideoEncoder === "function",
  });
  // The native path in the same window: its inputs cross the host's bytes
  // scheme as raw bodies.
  const select = document.querySelector("[aria-label='Renderer']");
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "ffmpeg");
  select.dispatchEvent(new Event("change", { bubbles: true }));
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "make a 10 sec reel about oak chairs");
  box.dispatchEvent(new Event("input", { bubbles: true }));
  await until(() => document.querySelector("[data-testid='creator-plan']")?.innerText.includes("oak chairs"));
  [...document.querySelectorAll("button")].find((b) => b.innerText === "Render reel").click();
  const native = await until(() =>
    [...document.querySelectorAll("[data-testid='creator-output'] span")].find((e) => e.innerText.includes("oak-chairs")) ||
    document.querySelector(".zem-creator-error[role='alert']"));
  report("reel-ffmpeg", {
    output: native && native.tagName === "SPAN" ? native.innerText.replace(/^Saved /, "") : null,
    error: native && native.tagName !== "SPAN" ? native.innerText : null,
    steps: steps(),
  });
})();
)JS";
}

// Sorts its own copy, so the caller's order is kept, and takes the middle: 5.2, 4.8 and 6.0 give
// index 3 / 2 = 1, which is 5.2. With an even count it is the upper of the two middle values. The
// list must not be empty.
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// In the real WebKitGTK host a reel renders without the web process
// crashing: in the page with WebCodecs when it can encode H.264, else
// through the native ffmpeg path; then one through the native path on
// purpose, its inputs crossing the host's bytes scheme. Prints the page's encoding rate against
// ffmpeg encoding the same frames.
TEST(FrontendSmoke, CreatorReelRendersInTheHost) {
  TempDir dir;
  ReportServer server;
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port(), creator_probe(server.port())));
  Child app({app_path().string()}, env);
  auto reel = server.wait_for("/report/main/reel", 300s);
  ASSERT_TRUE(reel) << read_file(app.output()).substr(0, 3000);
  // Comes before the checks of the result because a reload report holds nothing but this one key.
  ASSERT_FALSE(reel->contains("reloaded")) << "the web process crashed and was reloaded";
  // The output is null when the page showed an error or ran out of time; the dump then names the
  // error and the steps reached.
  ASSERT_TRUE((*reel)["output"].is_string()) << reel->dump();
  const fs::path out = (*reel)["output"].get<std::string>();
  EXPECT_EQ(out.parent_path(), dir.path() / "home" / "Videos" / "Zemora") << reel->dump();
  ASSERT_TRUE(fs::exists(out));
  // Only chooses the wording of the printed line. Whether the page or ffmpeg encodes depends on
  // what the web engine can do, and both are accepted for this first reel.
  bool in_page = false;
  for (const auto& step : (*reel)["steps"]) in_page = in_page || step.get<std::string>().starts_with("Designing and encoding");
  // -count_frames decodes the whole stream to count its frames instead of relying on the file's
  // header. The csv form without section names gives one line, such as "h264,1080,1920,300" for 10
  // seconds at 30 frames a second.
  auto probe = run_program({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", out.string()},
                           {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  auto fields = split_lines(probe.out).at(0);
  EXPECT_TRUE(fields.starts_with("h264,1080,1920,")) << fields;
  // The frame count is the last field, so it is what follows the last comma: "300" in that line
  // becomes 300.0.
  const double frames = std::stod(fields.substr(fields.rfind(',') + 1));

  // Comes from the second render, made in the same page after the first was reported, with
  // "ffmpeg" chosen as the renderer.
  auto native = server.wait_for("/report/main/reel-ffmpeg", 300s);
  ASSERT_TRUE(native) << read_file(app.output()).substr(0, 3000);
  ASSERT_TRUE((*native)["output"].is_string()) << native->dump();
  EXPECT_TRUE(fs::exists((*native)["output"].get<std::string>()));
  // Steps that begin with "Rendering scene" belong to the native path. Finding one proves that the
  // choice of renderer took effect, which a finished file alone would not.
  bool by_scene = false;
  for (const auto& step : (*native)["steps"]) by_scene = by_scene || step.get<std::string>().starts_with("Rendering scene");
  EXPECT_TRUE(by_scene) << native->dump();

  // The rate against ffmpeg encoding the same frames is a benchmark, run
  // on asking (ZEM_BENCH_HOST_REEL=1): decoded once to raw pictures, then
  // encoded with libx264 at its default preset, three runs, the median.
  if (std::getenv("ZEM_BENCH_HOST_REEL") == nullptr) return;
  // Raw pictures take much room: in yuv420p a frame is 1080 x 1920 x 1.5 = 3,110,400 bytes, so 300
  // frames need about 933 MB in the temporary folder.
  const fs::path raw = dir.path() / "frames.yuv";
  // Decoding is done once and outside the timed part, so the runs below measure reading raw frames
  // and encoding them.
  ASSERT_EQ(run_program({"/usr/bin/ffmpeg", "-v", "error", "-i", out.string(), "-an", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw.string()},
                        {{"PATH", "/usr/bin:/bin"}})
                .exit_code,
            0);
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    // A raw file has no header, so size, rate and pixel format must be given and must match how it
    // was written. -y is needed because all three runs write the same file.
    auto enc = run_program({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1080x1920", "-r", "30",
                            "-i", raw.string(), "-c:v", "libx264", (dir.path() / "peer.mp4").string()},
                           {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // The start of encoding is null if the probe never saw an encoding step in the list. The time of
  // the whole run is used then, which makes the printed rate lower than the encoder's own.
  const double encode = (*reel)["encodeSeconds"].is_number() ? (*reel)["encodeSeconds"].get<double>() : (*reel)["seconds"].get<double>();
  // The first number is the load average over the last minute, printed because a busy machine
  // slows both sides. It stays 0 if the file cannot be read.
  std::ifstream load("/proc/loadavg");
  double la = 0;
  load >> la;
  // The ratio is the reel's rate over that of ffmpeg: 300 frames in 15 s are 20 fps, against 5 s
  // and 60 fps that is 0.33. Above 1 the app was the faster one.
  std::printf("creator reel in the host (%s): %.0f frames, encode %.1f s = %.1f fps (whole run %.1f s); "
              "ffmpeg libx264 on the same frames %.1f s = %.1f fps; ratio %.2f; load %.1f\n",
              in_page ? "page WebCodecs" : "native ffmpeg", frames, encode, frames / encode, (*reel)["seconds"].get<double>(),
              median_of(runs), frames / median_of(runs), (frames / encode) / (frames / median_of(runs)), la);
}

namespace {

// A stand-in telecaller service on loopback: healthy, with a voice preview
// whose audio is a relative address on the service (a port the page's media
// policy does not list). It writes its port to the file it is given.
constexpr const char* kTelecallerStandIn = R"JS(
const http = require("http");
const fs = require("fs");
const rate = 16000, n = rate / 2;
const wav = Buffer.alloc(44 + n * 2);
wav.write("RIFF", 0); wav.writeUInt32LE(36 + n * 2, 4); wav.write("WAVEfmt ", 8);
wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22);
wav.writeUInt32LE(rate, 24); wav.writeUInt32LE(rate * 2, 28); wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34);
wav.write("data", 36); wav.writeUInt32LE(n * 2, 40);
for (let i = 0; i < n; i++) wav.writeInt16LE(Math.round(6000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
const server = http.createServer((req, res) => {
  req.resume();
  req.on("end", () => {
    const path = new URL(req.url, "http://x").pathname;
    if (req.method === "OPTIONS") { res.writeHead(204, cors); return res.end(); }
    if (path === "/audio/preview.wav") { res.writeHead(200, { ...cors, "content-type": "audio/wav" }); return res.end(wav); }
    const p = path.replace("/api/v1/telecaller", "");
    const answers = {
      "/health": { status: "healthy", service: "telecaller" },
      "/templates/festivals": { success: true, templates: [] },
      "/channels": { success: true, channels: [] },
      "/brochures": { success: true, brochures: [] },
      "/contacts/device": { success: true, contacts: [], count: 0 },
      "/voice/preview": { success: true, url: "/audio/preview.wav" },
    };
    res.writeHead(answers[p] ? 200 : 404, { ...cors, "content-type": "application/json" });
    res.end(JSON.stringify(answers[p] || { detail: "not here" }));
  });
});
server.listen(0, "127.0.0.1", () => fs.writeFileSync(process.argv[2], String(server.address().port)));
setTimeout(() => process.exit(0), 120000);
)JS";

std::string telecaller_probe(int report_port, int service_port) {
  // `play` is wrapped before the app runs, so each playback leaves a record of its address scheme
  // and how it ended. A refusal is noted and thrown on, so the page still sees it as it would
  // without the probe. If the desk does not come online within 60 seconds, the report carries its
  // status and the page's text instead of a playback.
  return R"JS(const base = "http://127.0.0.1:)JS" + std::to_string(report_port) + R"JS(";
try {
  localStorage.setItem("zemra.telecaller.backendUrl", "http://127.0.0.1:)JS" + std::to_string(service_port) + R"JS(");
} catch (e) {}
const report = (name, data) =>
  fetch(`${base}/report/main/${name}`, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
const until = (check, ms = 30000) =>
  new Promise((done) => {
    const end = Date.now() + ms;
    const t = setInterval(() => {
      const v = check();
      if (v || Date.now() > end) {
        clearInterval(t);
        done(v);
      }
    }, 100);
  });
// Every media element the page plays, and how its playback ended.
const played = [];
const play = HTMLMediaElement.prototype.play;
HTMLMediaElement.prototype.play = function () {
  const el = this;
  const rec = { scheme: String(el.src).split(":")[0], outcome: "pending" };
  played.push(rec);
  el.addEventListener("ended", () => (rec.outcome = "ended"), { once: true });
  el.addEventListener("error", () => (rec.outcome = `error ${el.error && el.error.code}`), { once: true });
  return play.call(el).catch((e) => {
    rec.outcome = `play refused: ${e.name}`;
    throw e;
  });
};
(async () => {
  const desk = "[data-telecaller-desk]";
  // Once the workbench is up, switched to the desk as the workspace switcher does.
  await until(() => document.querySelector("[data-zem-titlebar]"), 90000);
  // Asked again until the desk shows: the shell's listeners attach a moment
  // after the bar is drawn.
  const toDesk = () => window.dispatchEvent(new CustomEvent("elvy:action", { detail: { action: "workspace:switch", data: { mode: "telecaller" } } }));
  const ask = setInterval(() => document.querySelector(desk) || toDesk(), 1000);
  toDesk();
  const online = await until(() => document.querySelector(`${desk} [data-telecaller-status='online']`), 60000);
  clearInterval(ask);
  if (!online) {
    const status = document.querySelector(`${desk} [data-telecaller-status]`);
    return report("telecaller", { online: false, played, hash: location.hash, desk: !!document.querySelector(desk), status: status ? status.innerText : null, page: document.body.innerText.slice(0, 400) });
  }
  [...document.querySelectorAll(`${desk} [role='tab']`)].find((b) => b.innerText === "Script").click();
  const button = await until(() => [...document.querySelectorAll(`${desk} button`)].find((b) => b.innerText.includes("Preview voice")));
  button.click();
  await until(() => played.length && played[0].outcome !== "pending", 20000);
  const notices = [...document.querySelectorAll(`${desk} [aria-label='Notices'] li`)].map((li) => li.innerText);
  report("telecaller", { online: true, played, notices });
})();
)JS";
}

}  // namespace

// The telecaller desk's audio comes from the service's own port, which the
// page's media policy does not list: it plays from a blob: address, and the
// sound server under the test desktop hears it to the end.
TEST(FrontendSmoke, TelecallerAudioPlaysFromABlobAddress) {
  TempDir dir;
  const fs::path script = dir.path() / "telecaller.js";
  const fs::path port_file = dir.path() / "telecaller.port";
  write_file(script, kTelecallerStandIn);
  // Node counts itself and the script as the first two arguments, so the port file is number 2,
  // where the script looks for it. The service picks a free port itself, and the file is the only
  // way the test learns it.
  Child service({"/usr/bin/node", script.string(), port_file.string()}, {{"PATH", "/usr/bin:/bin"}});
  int port = 0;
  // Waits up to 10 seconds, 200 times 50 ms. A file that exists but is still empty gives 0 from
  // `atoi`, which counts as not ready, so the loop tries again.
  for (int i = 0; i < 200 && !port; ++i) {
    std::error_code ec;
    if (fs::exists(port_file, ec)) port = std::atoi(read_file(port_file).c_str());
    if (!port) std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(port, 0) << "the stand-in service did not start";
  ReportServer server;
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port(), telecaller_probe(server.port(), port)));
  // The service's address is admitted as a user-added one would be.
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // The list is separated by commas and may already hold the report server's origin from
  // `app_env`. Overwriting it could cut the probe off from its own server, so the new origin is
  // added at the end.
  env["ZEMORA_PROVIDER_CUSTOM_ORIGINS"] = env.count("ZEMORA_PROVIDER_CUSTOM_ORIGINS") ? env["ZEMORA_PROVIDER_CUSTOM_ORIGINS"] + "," + origin : origin;
  Child app({app_path().string()}, env);
  auto result = server.wait_for("/report/main/telecaller", 150s);
  ASSERT_TRUE(result) << read_file(app.output()).substr(0, 3000);
  ASSERT_TRUE((*result)["online"].get<bool>()) << result->dump();
  // Guards the two lines below, which read the first entry.
  ASSERT_FALSE((*result)["played"].empty()) << result->dump();
  EXPECT_EQ((*result)["played"][0]["scheme"], "blob") << result->dump();
  EXPECT_EQ((*result)["played"][0]["outcome"], "ended") << result->dump();
}
}  // namespace frontend_smoke_test
