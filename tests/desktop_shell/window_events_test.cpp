/*
 * Feeds hand-made window, run and page-load events to the shell's handlers and checks three
 * outcomes: the return value, the exact log lines, and what reaches the fake host or event sink. A
 * true return means the close or exit was prevented, a false one lets it go on. The table tests
 * build a new ShellApp for each row and take the LogMark after setup, just before the handler
 * runs. quit_requested lives outside ShellApp, so the tests that set it put it back to false
 * themselves.
 */
#include <gtest/gtest.h>

#include "core/process_flags.hpp"
#include "shell/window_events.hpp"
#include "shell_env.hpp"
#include "support/test_env.hpp"
#include "guard/workspace_state.hpp"

namespace window_events_test {
using namespace zem::guard;

using namespace zem;
using namespace zem::test;
using shell::RunEvent;
using shell::WindowEvent;

// The main window hides to the tray only where a notification area shows the
// icon; elsewhere it minimises, so it can always be reached again.
TEST(WindowEvents, ClosePolicy) {
  // kNoHost registers a tray service whose host flag is false, while kNoService registers none at
  // all. For the main window both must end in minimising.
  enum class Tray { kShown, kNoHost, kNoService };
  struct Case {
    std::string label;
    bool quitting;
    Tray tray;
    bool prevented;
    // Compared as a whole, so an empty list asserts silence: closing the popup or the screen guide
    // must hide it without a log line.
    std::vector<std::string> log;
    std::vector<std::string> calls;
  } cases[] = {
      {"main", false, Tray::kShown, true,
       {"window-event: main close-requested -> hidden to tray (ELVY companion stays active at OS level)"},
       {"hide main"}},
      {"main", false, Tray::kNoHost, true,
       {"window-event: main close-requested -> minimized (no tray on this desktop)"},
       {"minimize main"}},
      {"main", false, Tray::kNoService, true,
       {"window-event: main close-requested -> minimized (no tray on this desktop)"},
       {"minimize main"}},
      {"elvy-companion-popup", false, Tray::kNoHost, true, {}, {"hide elvy-companion-popup"}},
      {"elvy-screen-guide", false, Tray::kShown, true, {}, {"hide elvy-screen-guide"}},
      {"elvy-timer", false, Tray::kShown, false, {"window-event: elvy-timer close-requested -> quitting cleanly"}, {}},
      {"main", true, Tray::kNoHost, false, {"window-event: main close-requested -> quitting cleanly"}, {}},
  };
  for (const auto& c : cases) {
    ShellApp s;
    // For kNoService the app stays as ShellApp built it, so the handler has to cope without a
    // FakeTray.
    if (c.tray != Tray::kNoService) {
      auto tray = std::make_shared<FakeTray>();
      tray->host = c.tray == Tray::kShown;
      s.app->services().provide<platform::TrayService>(tray);
    }
    // Stored on every pass because the flag outlives each ShellApp. In the last row it makes
    // "main" close although the same window without the flag is only minimised.
    quit_requested.store(c.quitting);
    LogMark mark;
    EXPECT_EQ(shell::handle_window_event(s.app, c.label, {WindowEvent::Kind::CloseRequested, false}), c.prevented)
        << c.label;
    EXPECT_EQ(mark.lines(), c.log) << c.label;
    EXPECT_EQ(s.host->calls, c.calls) << c.label;
  }
  // The last row leaves the flag true, which would make later tests in this process look like a
  // shutdown.
  quit_requested.store(false);
}

// The bool is the new focus state and shows up as true or false in the line; for Destroyed it
// leaves no trace.
TEST(WindowEvents, FocusAndDestroyLines) {
  ShellApp s;
  LogMark mark;
  shell::handle_window_event(s.app, "main", {WindowEvent::Kind::Focused, true});
  shell::handle_window_event(s.app, "elvy-timer", {WindowEvent::Kind::Focused, false});
  shell::handle_window_event(s.app, "elvy-timer", {WindowEvent::Kind::Destroyed, false});
  EXPECT_EQ(mark.lines(), (std::vector<std::string>{"window-event: main focused=true",
                                                    "window-event: elvy-timer focused=false",
                                                    "window-event: elvy-timer destroyed"}));
}

// Codes 5 and none are held back while no quit is requested. Code 0 passes because the flag is
// set, and 2147483647 passes even without it.
TEST(WindowEvents, ExitRequests) {
  struct Case {
    // An empty optional is logged as None and a number n as Some(n).
    std::optional<int> code;
    bool quitting;
    bool prevented;
    std::vector<std::string> log;
  } cases[] = {
      {5, false, true,
       {"run-event: exit-requested code=Some(5)", "run-event: prevented exit (staying alive in background/tray)"}},
      {std::nullopt, false, true,
       {"run-event: exit-requested code=None", "run-event: prevented exit (staying alive in background/tray)"}},
      {0, true, false, {"run-event: exit-requested code=Some(0)"}},
      {2147483647, false, false, {"run-event: exit-requested code=Some(2147483647)"}},
  };
  for (const auto& c : cases) {
    ShellApp s;
    quit_requested.store(c.quitting);
    LogMark mark;
    EXPECT_EQ(shell::handle_run_event(s.app, {RunEvent::Kind::ExitRequested, c.code}), c.prevented);
    EXPECT_EQ(mark.lines(), c.log);
  }
  quit_requested.store(false);
  ShellApp s;
  LogMark mark;
  shell::handle_run_event(s.app, {RunEvent::Kind::Ready, std::nullopt});
  shell::handle_run_event(s.app, {RunEvent::Kind::Exit, 0});
  EXPECT_EQ(mark.lines(), (std::vector<std::string>{"run-event: ready", "run-event: exit"}));
}

// The announcement needs the main label, a Finished load and a workspace; the steps below take
// away one of these at a time.
TEST(WindowEvents, PageLoadsAnnounceTheWorkspaceToAFreshMainWindow) {
  TempDir dir;
  ShellApp s(dir.path());
  LogMark mark;
  // The query and fragment are there to be cut: the expected log line ends at index.html, so the
  // token never reaches the log.
  shell::handle_page_load(s.app, "main", shell::PageLoadEvent::Started,
                          "zemora://app/index.html?token=secret#frag");
  EXPECT_TRUE(s.events->events.empty());
  shell::handle_page_load(s.app, "elvy-timer", shell::PageLoadEvent::Finished, "zemora://app/index.html?panel=elvy-timer");
  EXPECT_TRUE(s.events->events.empty());
  shell::handle_page_load(s.app, "main", shell::PageLoadEvent::Finished, "zemora://app/index.html#code");
  // Fatal, since the next lines index the first event and would read past the end of an empty
  // list.
  ASSERT_EQ(s.events->events.size(), 1u);
  EXPECT_EQ(s.events->events[0].first, "main>zem:open-workspace");
  EXPECT_EQ(s.events->events[0].second, dir.path().string());
  EXPECT_EQ(mark.lines(),
            (std::vector<std::string>{
                "page-load: label=main event=Started url=zemora://app/index.html",
                "page-load: label=elvy-timer event=Finished url=zemora://app/index.html",
                "page-load: label=main event=Finished url=zemora://app/index.html",
                "page-load: emitting zem:open-workspace for " + dir.path().string()}));
  // No workspace: nothing announced.
  ShellApp empty;
  shell::handle_page_load(empty.app, "main", shell::PageLoadEvent::Finished, "zemora://app/");
  EXPECT_TRUE(empty.events->events.empty());
}
}  // namespace window_events_test
