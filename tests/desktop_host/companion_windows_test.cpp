// The companion's windows on a real X server under a window manager: the
// flags and geometry the window system ends up with, read back through the
// X tools a user's desktop would consult.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "companion/taskbar_lists.hpp"
#include "desktop_harness.hpp"
#include "platform/x11_windows/x11_desktop_windows.hpp"
#include "platform/x11_windows/x11_pointer_watch.hpp"
#include "support/test_env.hpp"

// Last: Xlib's macros (Status, None) would rename the project's types.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace companion_windows_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zem;
using namespace zem::test;

namespace {

constexpr char kPopupTitle[] = "Zemora Studio Dynamic Notch";

// Gives back the tool's standard output only; the callers search that text for what they need.
std::string x_tool(const std::vector<std::string>& argv) {
  auto env = desktop_env();
  env["PATH"] = "/usr/bin:/bin";
  return run_program(argv, env).out;
}

// A value of -1 stands for a field that was not read.
struct Geometry {
  int x = -1, y = -1, width = -1, height = -1, depth = -1;
};

// Picks numbers out of xwininfo's text, so a line such as \"Width: 480\" gives 480. The optional
// minus sign is for windows that reach past the left or top edge of the screen.
Geometry geometry_of(const std::string& id) {
  const std::string info = x_tool({"/usr/bin/xwininfo", "-id", id});
  auto field = [&](const char* name) {
    std::smatch m;
    if (std::regex_search(info, m, std::regex(std::string(name) + ":\\s+(-?\\d+)"))) return std::stoi(m[1]);
    return -1;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"),
          field("Depth")};
}

// A web process starting on a machine busy with the rest of the suite can
// take a long while before its page runs.
constexpr auto kPageReady = std::chrono::seconds(120);

// Polls until `pred` holds (the window manager acts asynchronously).
template <typename F>
bool eventually(F pred, std::chrono::milliseconds timeout = 10s) {
  // The condition is tried once more after the deadline, so it runs at least once. Many callers
  // assign to a captured variable inside it, and on success that variable holds the very value
  // that passed.
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// Compares whole lines, so a step is found only under its full name and result, never as part of a
// longer line.
bool output_has(const Child& child, const std::string& line) {
  for (const auto& l : split_lines(read_file(child.output())))
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(CompanionWindows, PopupIsABorderlessTransparentBarAboveEverythingAndOutOfTheTaskbar) {
  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}, {"events", Json::array()}});
  auto env = app_env(dir.path(), assets);
  // Files that act as signals: the host stops at each await step until the test writes the file it
  // names. This lets the test look at the windows between two steps.
  const fs::path go = dir.path() / "go", hide = dir.path() / "hide", again = dir.path() / "again";
  Child host({test_program("companion_popup_fixture").string(), assets.string(), "open", "await:" + go.string(),
              "place:600:500", "await:" + hide.string(), "close", "await:" + again.string(), "toggle", "open"},
             env);
  ASSERT_TRUE(server.wait_for("/report/elvy-companion-popup/ready", kPageReady)) << read_file(host.output());
  ASSERT_TRUE(output_has(host, "step open ok")) << read_file(host.output());

  std::vector<std::string> ids;
  // The list has to hold exactly one window, and the assignment keeps its id for the checks that
  // follow.
  ASSERT_TRUE(eventually([&] { return (ids = visible_windows(kPopupTitle)).size() == 1; }));
  const std::string id = ids[0];
  const std::string props = x_tool({"/usr/bin/xprop", "-id", id, "_NET_WM_STATE", "_MOTIF_WM_HINTS", "WM_HINTS"});
  for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
  // Motif hints: flags, functions, decorations = 0 (no title bar, no frame).
  EXPECT_TRUE(std::regex_search(props, std::regex(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x\w+, 0x0)")))
      << props;
  const std::string active = x_tool({"/usr/bin/xprop", "-root", "_NET_ACTIVE_WINDOW"});
  // xprop prints window ids in hexadecimal while the id here is a decimal string, so it is
  // converted first: 4194311 is looked for as 0x400007.
  EXPECT_EQ(active.find(fmt::format("{:#x}", std::stoul(id))), std::string::npos)
      << "the popup took the focus when it appeared: " << active;

  // A 1600 pixel wide screen: the bar is centred on its width at the top.
  Geometry g;
  // With a width of 480 on a screen of 1600, the left edge belongs at (1600 - 480) / 2 = 560.
  EXPECT_TRUE(eventually([&] {
    g = geometry_of(id);
    return g.x == 560 && g.y == 0 && g.width == 480 && g.height == 52;
  })) << g.x << "," << g.y << " " << g.width << "x" << g.height;
  // The test desktop runs no compositing manager: the popup is drawn opaque
  // (an ARGB window there shows black where it is clear).
  EXPECT_EQ(g.depth, 24) << "without a compositing manager the popup is opaque";

  // Placed: centred on the work area, on its top edge.
  write_file(go, "");
  ASSERT_TRUE(eventually([&] { return output_has(host, "step place:600:500 ok"); })) << read_file(host.output());
  // The same sum for the new width: (1600 - 600) / 2 = 500. The top edge stays at 0.
  EXPECT_TRUE(eventually([&] {
    g = geometry_of(id);
    return g.x == 500 && g.y == 0 && g.width == 600 && g.height == 500;
  })) << g.x << "," << g.y << " " << g.width << "x" << g.height;

  write_file(hide, "");
  ASSERT_TRUE(eventually([&] { return output_has(host, "step close ok"); })) << read_file(host.output());
  EXPECT_TRUE(eventually([&] { return visible_windows(kPopupTitle).empty(); })) << "closing hides the popup";

  write_file(again, "");
  ASSERT_TRUE(eventually([&] { return output_has(host, "steps done"); })) << read_file(host.output());
  EXPECT_TRUE(output_has(host, "step toggle ok"));
  EXPECT_TRUE(output_has(host, "step open ok"));
  // The id is compared and not just the number of windows, so a popup that was destroyed and built
  // anew would fail here.
  EXPECT_TRUE(eventually([&] { return visible_windows(kPopupTitle) == std::vector<std::string>{id}; }))
      << "toggling shows the same window again, and opening builds no second one";
  g = geometry_of(id);
  EXPECT_EQ(g.width, 600) << "the popup keeps the size its last placement gave it";
  EXPECT_EQ(g.height, 500);
}

TEST(CompanionWindows, EyesAndTimerAreSmallFixedWindowsAndClosingDestroysThem) {
  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}, {"events", Json::array()}});
  auto env = app_env(dir.path(), assets);
  const fs::path go = dir.path() / "go";
  // The eyes are asked for twice on purpose, and the await step keeps both windows open until they
  // have been measured.
  Child host({test_program("companion_popup_fixture").string(), assets.string(), "eyes", "timer", "eyes",
              "await:" + go.string(), "close:elvy-eyes-pinned", "close:elvy-timer"},
             env);
  for (const char* label : {"elvy-eyes-pinned", "elvy-timer"})
    ASSERT_TRUE(server.wait_for(std::string("/report/") + label + "/ready", kPageReady)) << read_file(host.output());
  std::vector<std::string> eyes, timer;
  ASSERT_TRUE(eventually([&] { return (eyes = visible_windows("ELVY Eyes")).size() == 1; }))
      << "opening twice builds one window";
  ASSERT_TRUE(eventually([&] { return (timer = visible_windows("ELVY Focus Timer")).size() == 1; }));

  // A negative x means the position is not checked. For the timer, 266 is its width of 250 plus
  // the margin of 16 and 130 is its height of 114 plus 16, which puts its corner at 1334, 870.
  struct Expect {
    std::string id;
    int x, y, width, height;
  } expected[] = {
      {eyes[0], -1, -1, 230, 150},
      // 1600 x 1000 with no panel: 16 pixels in from the bottom-right corner.
      {timer[0], 1600 - 266, 1000 - 130, 250, 114},
  };
  for (const auto& e : expected) {
    Geometry g;
    EXPECT_TRUE(eventually([&] {
      g = geometry_of(e.id);
      // Size and position are tested together, because the window manager may apply them at
      // different moments.
      return g.width == e.width && g.height == e.height && (e.x < 0 || (g.x == e.x && g.y == e.y));
    })) << e.id << ": " << g.x << "," << g.y << " " << g.width << "x" << g.height;
    EXPECT_EQ(g.depth, 24) << "opaque on a desktop without a compositing manager";
    const std::string props = x_tool({"/usr/bin/xprop", "-id", e.id, "_NET_WM_STATE", "WM_NORMAL_HINTS"});
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
      EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
    // Not resizable: the smallest and the largest size are the same.
    EXPECT_NE(props.find(fmt::format("program specified minimum size: {} by {}", e.width, e.height)),
              std::string::npos) << props;
    EXPECT_NE(props.find(fmt::format("program specified maximum size: {} by {}", e.width, e.height)),
              std::string::npos) << props;
  }

  write_file(go, "");
  ASSERT_TRUE(eventually([&] { return output_has(host, "steps done"); })) << read_file(host.output());
  EXPECT_TRUE(output_has(host, "step close:elvy-timer ok"));
  // This search is not limited to visible windows, so a window that was merely hidden would still
  // be found. The name is a regular expression, and the anchors keep longer titles out.
  auto all_named = [](const std::string& title) {
    auto env = desktop_env();
    env["PATH"] = "/usr/bin:/bin";
    return split_lines(run_program({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"}, env).out);
  };
  EXPECT_TRUE(eventually([&] { return all_named("ELVY Eyes").empty() && all_named("ELVY Focus Timer").empty(); }))
      << "closing destroys the windows, not only hides them";
}

namespace {

// Rectangles of the X input shape of `id`'s window (and its frame's child
// the toolkit draws into): 0 means every click passes through.
int input_rectangles(const std::string& id) {
  // Returns -1 if the display cannot be opened, which keeps that case apart from 0. A window whose
  // input shape was never set, or was reset, reports one rectangle covering all of it.
  Display* d = XOpenDisplay(desktop_env().at("DISPLAY").c_str());
  if (!d) return -1;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, static_cast<::Window>(std::stoul(id)), ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  XCloseDisplay(d);
  return count;
}

}  // namespace

TEST(CompanionWindows, ScreenGuideIsBuiltHiddenAndClickThroughAndCoversAnUncompositedDesktopOpaque) {
  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}, {"events", Json::array()}});
  auto env = app_env(dir.path(), assets);
  const fs::path go = dir.path() / "go", back = dir.path() / "back", shown = dir.path() / "shown";
  // The guide is requested twice to show that only one is built. The await steps split the rest
  // into taking the mouse, then passing it on and opening, then toggling.
  Child host({test_program("companion_popup_fixture").string(), assets.string(), "guide", "guide",
              "await:" + go.string(), "guide-take", "await:" + back.string(), "guide-pass", "guide-open",
              "await:" + shown.string(), "guide-toggle"},
             env);
  ASSERT_TRUE(server.wait_for("/report/elvy-screen-guide/ready", kPageReady)) << read_file(host.output());
  std::vector<std::string> ids;
  // Has to find hidden windows too, since the guide exists before it is first shown.
  auto all_named = [] {
    auto env = desktop_env();
    env["PATH"] = "/usr/bin:/bin";
    return split_lines(
        run_program({"/usr/bin/xdotool", "search", "--name", "^Zoda Ri DO Screen Guide$"}, env).out);
  };
  ASSERT_TRUE(eventually([&] { return (ids = all_named()).size() == 1; })) << "building twice builds one window";
  EXPECT_TRUE(visible_windows("Zoda Ri DO Screen Guide").empty()) << "the guide is built hidden";
  const std::string id = ids[0];
  // No rectangle in the input shape means that no point of the window takes a click.
  EXPECT_EQ(input_rectangles(id), 0) << "built click-through";

  write_file(go, "");
  ASSERT_TRUE(eventually([&] { return output_has(host, "step guide-take ok"); })) << read_file(host.output());
  EXPECT_TRUE(eventually([&] { return input_rectangles(id) == 1; })) << "taking the mouse restores the whole window";

  // Two steps follow this signal without a stop between them: the mouse is passed through again,
  // then the guide opens. Waiting for the second one covers both.
  write_file(back, "");
  // The test desktop runs no compositing manager: the guide opens over a
  // still picture of the screen, in an opaque window (an ARGB window over
  // the whole screen would show black), still click-through.
  ASSERT_TRUE(eventually([&] { return output_has(host, "step guide-open ok"); }, 60s)) << read_file(host.output());
  std::vector<std::string> shown_ids;
  ASSERT_TRUE(eventually([&] { return (shown_ids = visible_windows("Zoda Ri DO Screen Guide")).size() == 1; }));
  // Opening shows the window that was built hidden at the start, so its id must not have changed.
  EXPECT_EQ(shown_ids[0], id);
  EXPECT_EQ(geometry_of(id).depth, 24) << "opaque on a desktop without a compositing manager";
  // Checked again after opening, because showing the window must not bring its input area back.
  EXPECT_EQ(input_rectangles(id), 0);
  write_file(shown, "");
  ASSERT_TRUE(eventually([&] { return output_has(host, "steps done"); })) << read_file(host.output());
  EXPECT_TRUE(output_has(host, "step guide-toggle ok")) << read_file(host.output());
  EXPECT_TRUE(eventually([&] { return visible_windows("Zoda Ri DO Screen Guide").empty(); }));
}

namespace {

// A connection of the test's own, for fixture windows and what the window
// manager says of them.
struct TestDisplay {
  // Null if the display cannot be reached, so each test asserts on it before using the other
  // methods. Closing the connection also removes the windows made through it, which covers a test
  // that stops early.
  Display* d = XOpenDisplay(desktop_env().at("DISPLAY").c_str());
  ~TestDisplay() {
    if (d) XCloseDisplay(d);
  }
  ::Atom atom(const char* name) { return XInternAtom(d, name, False); }
  // For 32-bit properties Xlib expects an array of long, even where a long has 64 bits; an array
  // of 32-bit integers would be misread there.
  void cardinal(::Window w, const char* prop, ::Atom type, std::vector<long> values) {
    XChangeProperty(d, w, atom(prop), type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
  }
  // A managed top-level window titled `title`; `before_map` sets what the
  // window manager reads when it takes the window.
  ::Window window(const std::string& title, long pid, const std::function<void(::Window)>& before_map = {}) {
    ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 120, 0, 0, 0xffffff);
    XStoreName(d, w, title.c_str());
    if (pid > 0) cardinal(w, "_NET_WM_PID", XA_CARDINAL, {pid});
    // Has to come before the window is mapped, because the window manager reads these properties
    // when it takes the window over.
    if (before_map) before_map(w);
    XMapWindow(d, w);
    // Waits until the server has handled the requests, so the window exists for other connections
    // when its id is returned.
    XSync(d, False);
    return w;
  }
  // Returns -1 if the property is missing or empty. As in cardinal(), the 32-bit value arrives in
  // a long.
  long root_cardinal(const char* prop) {
    ::Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom(prop), 0, 1, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success && data && n == 1)
      value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return value;
  }
};

// The backends read DISPLAY like any program of the desktop.
void use_test_display() { ::setenv("DISPLAY", desktop_env().at("DISPLAY").c_str(), 1); }

}  // namespace

TEST(CompanionWindows, AClickInsideAnInputRegionReachesThePopupAndOneOutsideFallsThrough) {
  TestDisplay x;
  ASSERT_TRUE(x.d);
  // Below the popup: a window that counts the clicks that reach it.
  XSetWindowAttributes attrs{};
  // The window manager leaves such a window alone: it gets no frame and is not moved or raised, so
  // it stays under the popup at the place given here.
  attrs.override_redirect = True;
  attrs.event_mask = ButtonPressMask;
  ::Window below = XCreateWindow(x.d, DefaultRootWindow(x.d), 0, 0, 1600, 200, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XMapWindow(x.d, below);
  XLowerWindow(x.d, below);
  XSync(x.d, False);
  // Empties the event queue, so each call counts only the clicks since the one before. The XSync
  // first brings in the events the server has already sent.
  auto clicks_below = [&] {
    XSync(x.d, False);
    int n = 0;
    while (XPending(x.d)) {
      XEvent ev;
      XNextEvent(x.d, &ev);
      if (ev.type == ButtonPress && ev.xbutton.window == below) ++n;
    }
    return n;
  };

  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}, {"events", Json::array()}});
  const std::string popup = "elvy-companion-popup:";
  Child host({test_program("companion_popup_fixture").string(), assets.string(), "open",
              "await:" + (dir / "1").string(), "regions:" + popup + R"([{"x":0,"y":0,"width":100,"height":51}])",
              "await:" + (dir / "2").string(), "regions:" + popup + "[]", "await:" + (dir / "3").string(),
              "regions:" + popup + "null"},
             app_env(dir.path(), assets));
  ASSERT_TRUE(server.wait_for("/report/elvy-companion-popup/ready", kPageReady)) << read_file(host.output());
  std::vector<std::string> ids;
  ASSERT_TRUE(eventually([&] { return (ids = visible_windows(kPopupTitle)).size() == 1; })) << read_file(host.output());
  Geometry g;
  // The clicks below are aimed relative to this geometry, so it has to be read after the popup has
  // its final width.
  ASSERT_TRUE(eventually([&] { return (g = geometry_of(ids[0])).width == 480; }));
  auto click = [&](int dx, int dy) {
    // The offsets count from the popup's top left corner. The pause afterwards lets the click
    // reach a window before the ones that fell through are counted.
    xdotool({"mousemove", std::to_string(g.x + dx), std::to_string(g.y + dy)});
    xdotool({"click", "1"});
    std::this_thread::sleep_for(100ms);
    return clicks_below();
  };
  (void)clicks_below();
  EXPECT_EQ(click(300, 20), 0) << "without regions the whole popup takes the mouse";

  write_file(dir / "1", "");
  // The host repeats the step with its argument, so this exact line shows that the region is in
  // place before any click is made.
  ASSERT_TRUE(eventually([&] { return output_has(host, "step regions:" + popup + R"([{"x":0,"y":0,"width":100,"height":51}] ok)"); }))
      << read_file(host.output());
  EXPECT_EQ(click(50, 20), 0) << "inside the region";
  // A region 100 wide and 51 high would normally end at pixel 99, 50. Here the point 100, 51 has
  // to count as inside, and since the popup is 52 high, row 51 is its last.
  EXPECT_EQ(click(100, 51), 0) << "on the region's far corner: edges belong to it";
  // At 300 the click is well right of the region's edge at 100, though still inside the popup's
  // width of 480.
  EXPECT_EQ(click(300, 20), 1) << "outside: the click lands on the window below";

  write_file(dir / "2", "");
  ASSERT_TRUE(eventually([&] { return output_has(host, "step regions:" + popup + "[] ok"); }));
  // An empty list and null are opposites: the list leaves no region that takes the mouse, while
  // null, tried next, removes the limit altogether.
  EXPECT_EQ(click(50, 20), 1) << "an empty list passes every click through";

  write_file(dir / "3", "");
  ASSERT_TRUE(eventually([&] { return output_has(host, "steps done"); }));
  EXPECT_EQ(click(300, 20), 0) << "null gives the popup the whole mouse back";
  XDestroyWindow(x.d, below);
  XSync(x.d, False);
}

TEST(CompanionWindows, ThePointerWatchAnswersOncePerMoveAndNothingAtRest) {
  use_test_display();
  TestDisplay x;
  ASSERT_TRUE(x.d);
  // Through the input path a mouse takes (a warp of the pointer is not one).
  auto move = [&](int px, int py) {
    // The -1 stands for the screen the pointer is on. The XSync makes sure the motion has been
    // handled before the watch is asked about it.
    XTestFakeMotionEvent(x.d, -1, px, py, CurrentTime);
    XSync(x.d, False);
  };
  move(10, 10);
  auto watch = platform::x11::X11PointerWatchSource().open();
  ASSERT_TRUE(watch) << watch.message();
  // The result has two layers: the outer one fails on an error, the inner one is empty when there
  // is nothing to report. The first poll gives the starting position although the pointer has not
  // moved since the watch was opened.
  auto first = (*watch)->poll(0ms);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (platform::PointerPosition{10, 10}));
  // Ten polls, 16 ms apart, counting the ones that return a position. The starting or moved
  // position must have been collected before, or it would be counted here.
  auto quiet = [&] {
    int answers = 0;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(16ms);
      auto p = (*watch)->poll(0ms);
      if (p && *p) ++answers;
    }
    return answers;
  };
  EXPECT_EQ(quiet(), 0) << "a resting pointer gives nothing";
  // A move of a single pixel is enough to be reported.
  move(11, 10);
  // A waiting poll returns with the motion, well before its time is up.
  const auto t0 = std::chrono::steady_clock::now();
  // The poll may wait 5 seconds but must be back within 2, which tells a poll ended by the motion
  // from one that simply ran out.
  auto moved = (*watch)->poll(5000ms);
  ASSERT_TRUE(moved && *moved);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(**moved, (platform::PointerPosition{11, 10}));
  EXPECT_EQ(quiet(), 0);
  // And wake() ends a wait with nothing to report.
  std::thread waker([&] {
    // The delay gives the main thread time to enter its poll, so that the wake ends a wait already
    // in progress.
    std::this_thread::sleep_for(50ms);
    (*watch)->wake();
  });
  const auto t1 = std::chrono::steady_clock::now();
  auto woken = (*watch)->poll(5000ms);
  // Joined before the first ASSERT, because a failure there returns from the test, and destroying
  // a thread that is still joinable would end the process.
  waker.join();
  ASSERT_TRUE(woken);
  // Being woken is not an error: the outer result is good and the inner one is empty.
  EXPECT_FALSE(*woken);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 2s);
}

TEST(CompanionWindows, TheTaskbarListsApplicationWindowsAsTheWindowManagerHasThem) {
  use_test_display();
  TestDisplay x;
  ASSERT_TRUE(x.d);
  // One of the fixture windows is put on a second desktop, so there must be at least two. The
  // window manager takes up the change in its own time, hence the wait.
  if (x.root_cardinal("_NET_NUMBER_OF_DESKTOPS") < 2) xdotool({"set_num_desktops", "2"});
  ASSERT_TRUE(eventually([&] { return x.root_cardinal("_NET_NUMBER_OF_DESKTOPS") >= 2; }));
  // Provides a living process other than the test. The windows are made by the test but carry this
  // pid, so the list should name \"sleep\" as their program.
  Child other_program({"/bin/sleep", "60"}, desktop_env());
  const long other = other_program.pid(), own = ::getpid();
  const ::Atom atom_list = XA_ATOM;
  std::vector<::Window> made;
  auto track = [&](::Window w) {
    made.push_back(w);
    return w;
  };
  ::Window editor = track(x.window("Fixture Editor", other));
  // From here on each window has one trait that should keep it out of the list: a skip-taskbar
  // state, a parent window, another desktop, an empty title, or the app's own pid without being
  // its main window.
  track(x.window("Fixture Panel", other, [&](::Window w) {
    x.cardinal(w, "_NET_WM_STATE", atom_list, {long(x.atom("_NET_WM_STATE_SKIP_TASKBAR"))});
  }));
  track(x.window("Fixture Dialog", other, [&](::Window w) { XSetTransientForHint(x.d, w, editor); }));
  // Desktops are counted from 0, so 1 is the second one.
  track(x.window("Fixture Elsewhere", other, [&](::Window w) { x.cardinal(w, "_NET_WM_DESKTOP", XA_CARDINAL, {1}); }));
  track(x.window("", other));
  track(x.window("Fixture Own Helper", own));
  ::Window own_main = track(x.window("Zemora", own));

  platform::x11::X11DesktopWindows windows;
  // Keeps only rows with one of the two pids, so windows other programs have open on this desktop
  // cannot upset the count. A failed listing gives no rows, and the caller polls again.
  auto fixture_rows = [&] {
    std::vector<companion::OpenWindow> rows;
    auto listed = companion::list_open_windows(windows, own);
    if (!listed) return rows;
    for (const auto& w : *listed)
      if (w.pid == std::uint32_t(other) || w.pid == std::uint32_t(own)) rows.push_back(w);
    return rows;
  };
  std::vector<companion::OpenWindow> rows;
  // Seven windows were made and two should remain, the editor first and the app's main window
  // after it.
  ASSERT_TRUE(eventually([&] {
    rows = fixture_rows();
    return rows.size() == 2 && rows[0].id == editor && rows[1].id == own_main;
  })) << rows.size();
  EXPECT_EQ(rows[0].title, "Fixture Editor");
  EXPECT_EQ(rows[0].executable, "sleep");
  EXPECT_EQ(rows[1].title, "Zemora");

  // Focusing needs the window's own process; then the window manager
  // makes it the active one, minimised or not.
  EXPECT_EQ(companion::focus_open_window(windows, editor, std::uint32_t(own), own).message(),
            "This app window is no longer open");
  // Minimises the editor first, so that the focus request has to restore the window as well as
  // activate it.
  XIconifyWindow(x.d, editor, DefaultScreen(x.d));
  XSync(x.d, False);
  ASSERT_TRUE(eventually([&] {
    auto all = windows.list();
    // A failed listing counts as an empty one, so the polling goes on instead of reading a result
    // that is not there.
    for (const auto& w : all ? *all : std::vector<platform::DesktopWindow>{})
      if (w.id == editor) return w.minimized;
    return false;
  }));
  ASSERT_TRUE(companion::focus_open_window(windows, editor, std::uint32_t(other), own));
  EXPECT_TRUE(eventually([&] {
    rows = fixture_rows();
    return !rows.empty() && rows[0].active;
  }));
  // Asks the backend directly as well, so the active flag in the list and the window manager's own
  // answer have to agree.
  auto active = windows.active();
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->id, editor);
  EXPECT_FALSE((*active)->minimized);
  // The window just raised heads the stacking order, under only its own
  // dialog, which the window manager keeps above it.
  auto first_plain = [&]() -> std::string {
    // The list starts with the topmost window, so the first one that is not a dialog is the one to
    // check. In the other cases the returned text tells what was found instead and ends up in the
    // failure message.
    auto stacked = windows.list_stacked();
    for (const auto& w : stacked ? *stacked : std::vector<platform::DesktopWindow>{})
      if (!w.transient) return w.id == editor ? "editor" : w.title;
    return stacked ? "none" : stacked.message();
  };
  EXPECT_TRUE(eventually([&] { return first_plain() == "editor"; })) << first_plain();
  for (::Window w : made) XDestroyWindow(x.d, w);
  XSync(x.d, False);
}

TEST(CompanionWindows, OverACompositedDesktopTheScreenGuideOpensSeeThroughAndClickThrough) {
  TestDisplay x;
  ASSERT_TRUE(x.d);
  auto env = desktop_env();
  env["PATH"] = "/usr/bin:/bin";
  Child compositor({"/usr/bin/xcompmgr"}, env);
  // A compositing manager shows that it is running by owning this selection; the 0 at the end is
  // the screen number.
  const ::Atom cm = x.atom("_NET_WM_CM_S0");
  // The host is started only after this, so the compositor is already in place when the guide is
  // built.
  ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x.d, cm) != 0; })) << read_file(compositor.output());

  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}, {"events", Json::array()}});
  Child host({test_program("companion_popup_fixture").string(), assets.string(), "guide", "guide-open",
              "await:" + (dir / "go").string(), "guide-toggle"},
             app_env(dir.path(), assets));
  // This test does not wait for the page's ready report, so the step itself is given the long
  // limit meant for a slow start.
  ASSERT_TRUE(eventually([&] { return output_has(host, "step guide-open ok"); }, kPageReady)) << read_file(host.output());
  std::vector<std::string> ids;
  ASSERT_TRUE(eventually([&] { return (ids = visible_windows("Zoda Ri DO Screen Guide")).size() == 1; }));
  // Depth 32 is 24 bits of colour plus 8 of transparency. Without a compositor the same window is
  // expected to have depth 24.
  EXPECT_EQ(geometry_of(ids[0]).depth, 32) << "an ARGB visual the compositor blends";
  EXPECT_EQ(input_rectangles(ids[0]), 0) << "opening keeps it click-through";
  write_file(dir / "go", "");
  ASSERT_TRUE(eventually([&] { return output_has(host, "steps done"); })) << read_file(host.output());
  EXPECT_TRUE(output_has(host, "step guide-toggle ok"));
  EXPECT_TRUE(eventually([&] { return visible_windows("Zoda Ri DO Screen Guide").empty(); }));
}
}  // namespace companion_windows_test
