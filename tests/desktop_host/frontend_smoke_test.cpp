// The real front end in the real desktop host: the main window renders the
// workbench, and the same page with ?panel=elvy-timer renders the timer's
// root. A small probe module, added to a copy of the built pages, reports
// what the page shows to the test's loopback server.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_harness.hpp"
#include "support/test_env.hpp"

namespace frontend_smoke_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zem;
using namespace zem::test;

namespace {

std::string probe(int port) {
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
  return pack_frontend_with(dir, std::string(kPastFirstRun) + (probe_text.empty() ? probe(port) : probe_text), extra);
}

}  // namespace

TEST(FrontendSmoke, WorkbenchAndTimerPanelRenderInTheHost) {
  TempDir dir;
  ReportServer server;
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port()));
  Child app({app_path().string()}, env);

  auto workbench = server.wait_for("/report/main/workbench", 60s);
  ASSERT_TRUE(workbench) << read_file(app.output());
  EXPECT_NE((*workbench)["title"].get<std::string>().find("Zemora"), std::string::npos) << workbench->dump();
  EXPECT_NE((*workbench)["title"].get<std::string>().find("Engineer"), std::string::npos) << workbench->dump();
  EXPECT_TRUE((*workbench)["workbench"].get<bool>());
  EXPECT_FALSE((*workbench)["splash"].get<bool>());
  EXPECT_TRUE((*workbench)["controls"].get<bool>()) << "window controls on the desktop";

  std::this_thread::sleep_for(700ms);
  auto shot = zem::test::build_dir() / "frontend-workbench.png";
  EXPECT_GT(distinct_colours(100, 50, 1400, 900, shot), 16u) << "the window shows more than a blank page";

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
  const fs::path first = dir / "alpha";
  const fs::path second = dir / "beta";
  fs::create_directories(first / "src");
  fs::create_directories(second);
  write_file(first / "README.md", "# alpha\n");
  write_file(first / "src" / "main.ts", "export {};\n");
  write_file(second / "notes.txt", "beta notes\n");
  auto git = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/git", "-C", first.string(), "-c", "user.name=t", "-c", "user.email=t@e"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(run_program(argv, {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}}).exit_code, 0);
  };
  git({"init", "-q", "-b", "trunk"});
  git({"add", "README.md"});
  git({"commit", "-q", "-m", "first"});
  write_file(first / "README.md", "# alpha, changed\n");
  const std::string a = fs::canonical(first).string();
  const std::string b = fs::canonical(second).string();
  std::string text = workspace_probe(server.port());
  text = "window.FIRST = " + Json(a).dump() + "; window.SECOND = " + Json(b).dump() + ";\n" + text;
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port(), text));
  Child app({app_path().string(), first.string()}, env);

  auto shown = server.wait_for("/report/main/first", 90s);
  std::string steps;
  for (const auto& r : server.reports()) steps += r.path + " " + r.body.dump() + "\n";
  ASSERT_TRUE(shown) << steps << read_file(app.output());
  EXPECT_TRUE((*shown)["hadGate"].get<bool>()) << "a fresh profile meets the suite gate";
  EXPECT_TRUE((*shown)["gateGone"].get<bool>()) << "Escape closes it";
  EXPECT_EQ((*shown)["header"], "alpha");
  auto sorted = [](const Json& list) {
    std::vector<std::string> v = list.get<std::vector<std::string>>();
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted((*shown)["rows"]), (std::vector<std::string>{"README.md", "src"}));
  EXPECT_EQ(sorted((*shown)["marks"]), (std::vector<std::string>{"README.md=M", "src=U"}));
  EXPECT_NE((*shown)["status"].get<std::string>().find("\u2387 trunk ("), std::string::npos) << shown->dump();

  Child again({app_path().string(), second.string()}, env);
  ASSERT_EQ(again.wait(20s), std::optional<int>(0));
  auto switched = server.wait_for("/report/main/second", 30s);
  ASSERT_TRUE(switched) << read_file(app.output());
  EXPECT_EQ((*switched)["header"], "beta");
  EXPECT_EQ(sorted((*switched)["rows"]), std::vector<std::string>{"notes.txt"}) << "none of alpha's files under beta's name";

  ASSERT_TRUE(server.wait_for("/report/main/edited", 30s));
  EXPECT_TRUE(wait_for_log_line(dir.path(), "single_instance: opening workspace " + b, 5s));
  const std::string bus = bus_name_of(app.pid());
  ASSERT_FALSE(bus.empty());
  click_tray_item(bus, 5);  // Quit
  auto prompt = server.wait_for("/report/main/quit-prompt", 20s);
  ASSERT_TRUE(prompt) << read_file(app.output());
  EXPECT_EQ((*prompt)["title"], "Quit Zemora?");
  EXPECT_EQ((*prompt)["buttons"], Json::parse(R"(["Save", "Don't Save", "Cancel"])"));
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
  for (let i = 0; i < 30 && document.querySelector("[aria-label='Pick your workspace']"); i++) {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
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
  for (int i = 0; i < 100 && (windows = visible_windows("Zemora")).empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(windows.empty());
  xdotool({"windowactivate", "--sync", windows.front()});
  auto type = [&](const std::string& line) {
    xdotool({"type", "--delay", "10", line});
    xdotool({"key", "Return"});
  };
  type("echo SIZE1=$(stty size)");
  auto size1 = server.wait_for("/report/main/size1", 20s);
  ASSERT_TRUE(size1) << read_file(app.output());
  type("echo SIZE2=$(stty size)");
  auto size2 = server.wait_for("/report/main/size2", 20s);
  ASSERT_TRUE(size2);
  EXPECT_NE((*size1)["size"], (*size2)["size"]) << "the terminal's rows follow the panel";
  // Octal escapes: the typed line itself never shows the words looked for.
  type("printf '\\033]0;own\\145d\\007TITLE-\\104ONE\\n'");
  auto title = server.wait_for("/report/main/title", 20s);
  ASSERT_TRUE(title);
  EXPECT_FALSE((*title)["leaked"].get<bool>());
  EXPECT_TRUE((*title)["titleKept"].get<bool>());
  type("sleep 60");
  std::this_thread::sleep_for(500ms);
  xdotool({"key", "ctrl+c"});
  type("echo AFTER-$((1+1))INT; echo PID=$$");
  auto interrupted = server.wait_for("/report/main/interrupted", 20s);
  ASSERT_TRUE(interrupted) << "Ctrl+C did not end the running command";
  const int shell = (*interrupted)["pid"].get<int>();
  ASSERT_GT(shell, 1);
  ASSERT_TRUE(server.wait_for("/report/main/closed", 10s));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !process_alive(shell);
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "the shell outlived its tab";
}

namespace {

std::string video_guide_probe(int port) {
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
  window.dispatchEvent(new Event("zemra:open-video-guides"));
  const dialog = "[role='dialog'][aria-label='Zemora video guides']";
  const button = await until(() => [...document.querySelectorAll(`${dialog} nav button`)].find((b) => b.innerText === "AGENT APPROVALS"));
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
  std::vector<std::string> encode = {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10", "-t", "1",
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart", clip.string()};
  if (run_program(encode, {{"PATH", "/usr/bin:/bin"}}).exit_code != 0) {
    encode[12] = "mpeg4";
    ASSERT_EQ(run_program(encode, {{"PATH", "/usr/bin:/bin"}}).exit_code, 0) << "ffmpeg made no clip";
  }
  ReportServer server;
  auto env = app_env(dir.path(), pack_frontend(dir.path(), server.port(), video_guide_probe(server.port()),
                                               {{"promotion-videos/agent-approvals.mp4", read_file(clip)}}));
  Child app({app_path().string()}, env);
  auto guide = server.wait_for("/report/main/guide", 60s);
  ASSERT_TRUE(guide) << read_file(app.output()).substr(0, 3000);
  EXPECT_EQ((*guide)["scheme"], "blob") << guide->dump();
  EXPECT_EQ((*guide)["outcome"], "canplay") << guide->dump();
  EXPECT_TRUE((*guide)["revoked"].get<bool>()) << guide->dump();
  EXPECT_FALSE((*guide)["open"].get<bool>());
}
}  // namespace frontend_smoke_test
