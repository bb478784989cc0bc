#include <gtest/gtest.h>

#include <algorithm>

#include "core/process_flags.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/shortcut_diagnostics.hpp"
#include "shell/tray_menu.hpp"
#include "shell/unsaved_work.hpp"
#include "shell/window_events.hpp"
#include "shell_env.hpp"
#include "support/test_env.hpp"

namespace tray_and_shortcuts_test {
using namespace zem;
using namespace zem::test;
using platform::Shortcut;
using platform::ShortcutKey;
using platform::ShortcutState;
using platform::WindowEvent;

TEST(TrayMenu, Actions) {
  {
    ShellApp s;
    shell::handle_tray_menu_event(s.app, "tray-open");
    EXPECT_EQ(s.host->calls, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    shell::handle_tray_icon_event(s.app);
    EXPECT_EQ(s.host->calls.size(), 6u);
  }
  {
    ShellApp s;
    shell::handle_tray_menu_event(s.app, "tray-holdit");
    ASSERT_EQ(s.events->events.size(), 1u);
    EXPECT_EQ(s.events->events[0].first, "elvy:hold-it:mark-screen");
    EXPECT_EQ(s.events->events[0].second, "tray");
  }
  {
    ShellApp s;
    shell::handle_tray_menu_event(s.app, "tray-companion");
    shell::handle_tray_menu_event(s.app, "tray-unknown");
    EXPECT_TRUE(s.events->events.empty());
    EXPECT_TRUE(s.host->calls.empty());
    EXPECT_FALSE(quit_requested.load());
    shell::handle_tray_menu_event(s.app, "tray-quit");
    EXPECT_TRUE(quit_requested.load());
    EXPECT_EQ(s.host->exit_requests, std::vector<int>{0});
    quit_requested.store(false);
  }
}

// With unsaved editor tabs the tray's Quit hands the question to the page:
// the main window comes forward, the page hears "zem:quit-requested" and the
// program keeps running until the page quits through the quit command.
TEST(TrayMenu, QuitWithUnsavedChangesAsksThePage) {
  ShellApp s;
  auto out = run_program({cli_path().string(), "invoke", "set_unsaved_changes", R"({"count":2})"},
                         isolated_env(shell_test_root() / "cli"));
  EXPECT_EQ(out.out, "{\"ok\":true,\"value\":null}\n");
  shell::set_unsaved_work("main", 2);
  LogMark mark;
  shell::handle_tray_menu_event(s.app, "tray-quit");
  EXPECT_FALSE(quit_requested.load());
  EXPECT_TRUE(s.host->exit_requests.empty());
  EXPECT_EQ(s.host->calls, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  ASSERT_EQ(s.events->events.size(), 1u);
  EXPECT_EQ(s.events->events[0].first, "main>zem:quit-requested");
  EXPECT_EQ(mark.lines(), std::vector<std::string>{"tray: quit asks the page first (2 unsaved)"});
  // The page saved or discarded: the next Quit goes through.
  shell::set_unsaved_work("main", 0);
  shell::handle_tray_menu_event(s.app, "tray-quit");
  EXPECT_TRUE(quit_requested.load());
  EXPECT_EQ(s.host->exit_requests, std::vector<int>{0});
  quit_requested.store(false);
  // A count the command cannot take is refused.
  auto bad = run_program({cli_path().string(), "invoke", "set_unsaved_changes", R"({"count":-1})"},
                         isolated_env(shell_test_root() / "cli"));
  EXPECT_NE(bad.out.find("\"ok\":false"), std::string::npos) << bad.out;
}

// With two main windows, each one holding unsaved tabs is asked in turn: the
// tray's Quit asks the first, that page's own quit asks the next, and only
// when none holds any does the program end. Closing a further main window
// with unsaved tabs asks its page instead of closing; without, it closes.
TEST(TrayMenu, QuitAndCloseAskEveryMainWindowWithUnsavedTabs) {
  ShellApp s;
  const std::string second = "zemora-1712345678901";
  s.host->labels.push_back(second);
  shell::set_unsaved_work("main", 1);
  shell::set_unsaved_work(second, 3);

  shell::handle_tray_menu_event(s.app, "tray-quit");
  ASSERT_EQ(s.events->events.size(), 1u);
  EXPECT_EQ(s.events->events[0].first, "main>zem:quit-requested");
  // The first window's user discarded its tab; its page quits.
  shell::set_unsaved_work("main", 0);
  EXPECT_TRUE(shell::ask_window_with_unsaved_work(s.app, "main", "quit"));
  ASSERT_EQ(s.events->events.size(), 2u);
  EXPECT_EQ(s.events->events[1].first, second + ">zem:quit-requested");
  EXPECT_FALSE(quit_requested.load());
  EXPECT_TRUE(s.host->exit_requests.empty());

  // Closing the further window while it holds unsaved tabs: its page asks.
  EXPECT_TRUE(shell::handle_window_event(s.app, second, {WindowEvent::Kind::CloseRequested, false}));
  EXPECT_EQ(s.events->events.back().first, second + ">zem:close-requested");
  shell::set_unsaved_work(second, 0);
  EXPECT_FALSE(shell::handle_window_event(s.app, second, {WindowEvent::Kind::CloseRequested, false}))
      << "a further main window closes for good, it is not hidden";
  EXPECT_TRUE(std::find(s.host->calls.begin(), s.host->calls.end(), "hide " + second) == s.host->calls.end());

  // A window that went without reporting holds nothing: Quit goes through.
  shell::set_unsaved_work("zemora-5", 2);
  EXPECT_FALSE(shell::ask_window_with_unsaved_work(s.app, "main", "quit"));
  EXPECT_EQ(shell::unsaved_work_total(), 0);
}

TEST(GlobalShortcuts, OnlyPressesOfExactlyCtrlShift) {
  struct Case {
    Shortcut shortcut;
    ShortcutState state;
    bool mascot_event;
  } cases[] = {
      {{true, true, false, false, ShortcutKey::M}, ShortcutState::Pressed, true},
      {{true, true, false, false, ShortcutKey::M}, ShortcutState::Released, false},
      {{true, true, true, false, ShortcutKey::M}, ShortcutState::Pressed, false},
      {{true, false, false, false, ShortcutKey::M}, ShortcutState::Pressed, false},
      {{true, true, false, true, ShortcutKey::M}, ShortcutState::Pressed, false},
      {{true, true, false, false, ShortcutKey::H}, ShortcutState::Pressed, false},
  };
  for (const auto& c : cases) {
    ShellApp s;
    shell::handle_global_shortcut(s.app, c.shortcut, c.state);
    if (c.mascot_event) {
      ASSERT_EQ(s.events->events.size(), 1u);
      EXPECT_EQ(s.events->events[0].first, "zemra:open-mascot-studio");
      EXPECT_EQ(s.events->events[0].second, "global_shortcut");
    } else {
      EXPECT_TRUE(s.events->events.empty());
    }
  }
}

TEST(ShortcutDiagnostics, ExactAnswerAndQuit) {
  const std::string expected =
      R"J({"immutable":true,"locked":true,"native_hook_initialized":false,"shortcuts":{"chat_toggle":"Ctrl x 2 (double-tap) or Ctrl + Shift + H","companion_cursor":"Ctrl + Shift (Zoda Ri DO)","mark_screen_chord":"Ctrl + Shift hold, then mark with the mouse","primary":"Ctrl + Shift (Immediate): Vavu Zu Screen Eye & Voice Capture","release":"Ctrl or Shift (Release): Finalize Voice & Screen Capture","studio_open":"Ctrl + Shift + M (Zemora Studio)"},"standard_hotkey":"Ctrl + Shift","target_os":"windows","voice_active":false})J";
  EXPECT_EQ(shell::shortcut_diagnostics().dump(), expected);
  hold_it_active.store(true);
  EXPECT_TRUE(shell::shortcut_diagnostics()["voice_active"].get<bool>());
  hold_it_active.store(false);

  ShellApp s;
  shell::quit_zemora(*s.app);
  EXPECT_TRUE(quit_requested.load());
  EXPECT_EQ(s.host->exit_requests, std::vector<int>{0});
  quit_requested.store(false);

  // Through the harness, with any payload.
  auto out = run_program({cli_path().string(), "invoke", "quit_zemora", R"({"anything":[1,2]})"},
                         isolated_env(shell_test_root() / "cli"));
  EXPECT_EQ(out.out, "{\"ok\":true,\"value\":null}\n");
}
}  // namespace tray_and_shortcuts_test
