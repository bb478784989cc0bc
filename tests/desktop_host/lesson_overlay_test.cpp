// A lesson drawn over the desktop in the real host: while it shows, the
// screen guide takes the mouse only over the lesson's controls, a click on
// "Close drawing" lands on that button, and closing leaves the guide
// click-through again. A probe added to a copy of the built pages hands the
// guide page a lesson as the companion's bus does and reports what it shows.
#include <gtest/gtest.h>

#include "desktop_harness.hpp"
#include "support/test_env.hpp"

// Last: Xlib's macros (Status, None) would rename the project's types.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace lesson_overlay_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zem;
using namespace zem::test;

namespace {

constexpr char kGuideTitle[] = "Zoda Ri DO Screen Guide";

// Runs in every window of the app; only the screen guide's page acts.
std::string probe(int port) {
  return R"JS(const base = "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(";
const report = (name, data) =>
  fetch(`${base}/report/guide/${name}`, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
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
const lesson = {
  title: "How a lever lifts",
  language: "en-IN",
  steps: ["The beam turns about its pivot.", "A push on the long side lifts the short side."],
  drawings: [
    { type: "line", points: [[0, 0], [300, 0]], x: 0, y: 0, r: 30, label: "beam", color: "#1d4ed8", step: 1 },
    { type: "circle", points: [], x: 100, y: 20, r: 20, label: "pivot", color: "#2563eb", step: 2 },
  ],
  scene3d: null,
  presentation: null,
  study: null,
};
if (new URLSearchParams(location.search).get("panel") === "elvy-screen-guide") {
  window.addEventListener("error", (e) => report("page-error", { message: String(e.message) }));
  (async () => {
    await until(() => document.querySelector("[data-root-view='elvy-screen-guide']"));
    try {
      await window.__ZEMORA_INTERNALS__.invoke("elvy_overlay_open", {});
    } catch (e) {
      report("open-failed", { message: String(e) });
      return;
    }
    window.dispatchEvent(
      new CustomEvent("elvy:visual:overlay", { detail: { question: "explain a lever", result: lesson, bbox: null, autoplay: false } }),
    );
    const view = await until(() => document.querySelector("[data-lesson-view]"));
    const close = [...view.querySelectorAll("button")].find((b) => b.innerText.trim() === "Close drawing");
    const r = close.getBoundingClientRect();
    report("shown", {
      title: view.querySelector("[data-lesson-title]").innerText,
      close: { x: r.left + r.width / 2, y: r.top + r.height / 2 },
      scale: window.devicePixelRatio,
      error: view.querySelector("[role='alert']")?.innerText ?? "",
    });
    await until(() => !document.querySelector("[data-lesson-view]"));
    report("closed", { active: localStorage.getItem("zem.holdit.teaching.active") });
  })();
}
)JS";
}

template <typename F>
bool eventually(F pred, std::chrono::milliseconds timeout = 15s) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// The window's X input shape: no rectangle means every click passes
// through it.
std::vector<XRectangle> input_shape(const std::string& id) {
  std::vector<XRectangle> out;
  Display* d = XOpenDisplay(desktop_env().at("DISPLAY").c_str());
  if (!d) return out;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, static_cast<::Window>(std::stoul(id)), ShapeInput, &count, &ordering);
  if (rects) {
    out.assign(rects, rects + count);
    XFree(rects);
  }
  XCloseDisplay(d);
  return out;
}

long area(const std::vector<XRectangle>& rects) {
  long sum = 0;
  for (const auto& r : rects) sum += static_cast<long>(r.width) * r.height;
  return sum;
}

}  // namespace

TEST(LessonOverlay, ALessonTakesTheMouseOnlyOverItsControlsAndClosingGivesItBack) {
  auto env = desktop_env();
  env["PATH"] = "/usr/bin:/bin";
  // The guide opens only over a composited desktop.
  Child compositor({"/usr/bin/xcompmgr"}, env);
  {
    Display* d = XOpenDisplay(env.at("DISPLAY").c_str());
    ASSERT_TRUE(d);
    const ::Atom cm = XInternAtom(d, "_NET_WM_CM_S0", False);
    const bool owned = eventually([&] { return XGetSelectionOwner(d, cm) != 0; });
    XCloseDisplay(d);
    ASSERT_TRUE(owned) << read_file(compositor.output());
  }

  TempDir dir;
  ReportServer server;
  auto assets = pack_frontend_with(dir.path(), probe(server.port()));
  Child app({app_path().string()}, app_env(dir.path(), assets));

  auto shown = server.wait_for("/report/guide/shown", 90s);
  if (!shown)
    for (const auto& r : server.reports()) ADD_FAILURE() << r.path << " " << r.body.dump();
  ASSERT_TRUE(shown) << read_file(app.output());
  EXPECT_EQ((*shown)["title"], "How a lever lifts");
  EXPECT_EQ((*shown)["error"], "") << shown->dump();
  std::vector<std::string> ids;
  ASSERT_TRUE(eventually([&] { return (ids = visible_windows(kGuideTitle)).size() == 1; })) << read_file(app.output());
  // The lesson's controls take the mouse (the X server merges the
  // rectangles of a row of buttons into one band), the rest of the screen
  // does not.
  std::vector<XRectangle> shape;
  EXPECT_TRUE(eventually([&] { return !(shape = input_shape(ids[0])).empty(); })) << "no input region while the lesson shows";
  Display* d = XOpenDisplay(desktop_env().at("DISPLAY").c_str());
  ASSERT_TRUE(d);
  const long screen = static_cast<long>(DisplayWidth(d, DefaultScreen(d))) * DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);
  EXPECT_LT(area(shape), screen / 4) << shape.size() << " rectangles";
  // The compositor blends the lesson's card over the desktop.
  const fs::path shot = build_dir() / "lesson-overlay.png";
  EXPECT_TRUE(eventually([&] { return distinct_colours(0, 0, 1280, 720, shot) > 16u; })) << "the lesson is drawn";

  // A user's click on "Close drawing": it reaches the button only through
  // the button's input region.
  const double scale = (*shown)["scale"].get<double>();
  const int x = static_cast<int>((*shown)["close"]["x"].get<double>() * scale);
  const int y = static_cast<int>((*shown)["close"]["y"].get<double>() * scale);
  xdotool({"mousemove", std::to_string(x), std::to_string(y)});
  xdotool({"click", "1"});
  auto closed = server.wait_for("/report/guide/closed", 20s);
  ASSERT_TRUE(closed) << "the click on Close drawing did not reach the lesson\n" << read_file(app.output());
  EXPECT_EQ((*closed)["active"], "false");
  EXPECT_TRUE(eventually([&] { return input_shape(ids[0]).empty(); })) << input_shape(ids[0]).size() << " rectangles after closing";
  EXPECT_TRUE(eventually([&] { return visible_windows(kGuideTitle).empty(); })) << "Close drawing hides the guide";
}

}  // namespace lesson_overlay_test
