// The real front end in the real desktop host: the main window renders the
// workbench, and the same page with ?panel=elvy-timer renders the timer's
// root. A small probe module, added to a copy of the built pages, reports
// what the page shows to the test's loopback server.
#include <gtest/gtest.h>

#include "desktop_harness.hpp"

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

// A copy of the built front end with the probe loaded before the entry.
fs::path pack_frontend(const fs::path& dir, int port) {
  const fs::path dist = fs::path(ZEM_TEST_SOURCE_DIR).parent_path() / "frontend" / "dist";
  const fs::path copy = dir / "frontend-dist";
  fs::copy(dist, copy, fs::copy_options::recursive);
  write_file(copy / "smoke-probe.js", probe(port));
  std::string index = read_file(copy / "index.html");
  auto at = index.find("<script type=\"module\"");
  EXPECT_NE(at, std::string::npos) << "entry script in index.html";
  index.insert(at, "<script type=\"module\" src=\"./smoke-probe.js\"></script>\n    ");
  write_file(copy / "index.html", index);
  const fs::path blob = dir / "frontend-assets.bin";
  auto out = run_program({(fs::path(ZEM_BUILD_DIR) / "tools/asset-gen/asset-gen").string(), copy.string(), blob.string()}, {});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  return blob;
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
  auto shot = fs::path(ZEM_BUILD_DIR) / "frontend-workbench.png";
  EXPECT_GT(distinct_colours(100, 50, 1400, 900, shot), 16u) << "the window shows more than a blank page";

  auto panel = server.wait_for("/report/main/panel", 30s);
  ASSERT_TRUE(panel) << read_file(app.output());
  EXPECT_EQ((*panel)["view"], "elvy-timer");
  EXPECT_TRUE((*panel)["transparent"].get<bool>());
  EXPECT_NE((*panel)["text"].get<std::string>().find("Focus Timer"), std::string::npos);
}
