/*
 * Tests the start-up hook and its small helpers: port parsing, the hidden switch and list
 * formatting. The hook tests build a ShellApp, provide fake services, take a LogMark, run the
 * hook, and then compare what the fakes recorded with the new log lines. The autostart marker lies
 * in a roaming folder that the apps of this process share, so a test that depends on its absence
 * removes it first.
 */
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "platform/shell_integration.hpp"
#include "shell/setup_hook.hpp"
#include "shell/startup_log.hpp"
#include "shell_env.hpp"
#include "support/test_env.hpp"

namespace setup_hook_test {
namespace fs = std::filesystem;
using namespace zem;
using namespace zem::test;

// Blanks around the number are dropped, including the non-ASCII U+00A0 and U+2003, and one leading
// plus is allowed. The range is that of 16 bits: 65535 parses, 65536 gives no port, and so does a
// number too long for any integer type. Zero counts as a valid result, distinct from no result.
TEST(SetupHook, BridgePortFile) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"8123", 8123},       {"  8123 \n", 8123}, {"+8123", 8123}, {"0", 0},
      {"65535", 65535},     {"65536", {}},       {"-1", {}},      {"8123abc", {}},
      {"+", {}},            {"", {}},            {"\u00a08123\u2003", 8123},
      {"++1", {}},          {"1 2", {}},         {"99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::parse_bridge_port(c.text), c.port) << c.text;
}

TEST(SetupHook, HiddenIsAnExactArgument) {
  EXPECT_TRUE(shell::launched_hidden({"/usr/bin/zemora", "--hidden"}));
  EXPECT_TRUE(shell::launched_hidden({"--hidden"}));
  EXPECT_FALSE(shell::launched_hidden({"zemora", "--HIDDEN"}));
  EXPECT_FALSE(shell::launched_hidden({"zemora", "-hidden"}));
  EXPECT_FALSE(shell::launched_hidden({"zemora", " --hidden"}));
  EXPECT_FALSE(shell::launched_hidden());  // this test binary
}

TEST(SetupHook, RunsItsStepsInOrder) {
  ShellApp s;
  auto shortcuts = std::make_shared<FakeShortcuts>();
  shortcuts->refuse = true;  // held elsewhere: still logged
  auto tray = std::make_shared<FakeTray>();
  auto autostart = std::make_shared<FakeAutostart>();
  s.app->services().provide<platform::GlobalShortcutService>(shortcuts);
  s.app->services().provide<platform::TrayService>(tray);
  s.app->services().provide<platform::AutostartService>(autostart);
  std::error_code ec;
  // The marker may be left from another test in this process, and with it present the hook would
  // not enable autostart. The error_code overload keeps a failed removal from throwing.
  fs::remove(s.app->folders().roaming / platform::kAutostartMarker, ec);

  // Taken after the app is built, so that the first line read back is the hook's own first line.
  LogMark mark;
  ASSERT_TRUE(shell::setup_hook(s.app));
  auto lines = mark.lines();
  const std::vector<std::string> expected = {
      R"(setup: webview windows initialized: ["main"])",
      "setup: registered global shortcut Ctrl+Shift+H (Companion Toggle)",
      "setup: registered global shortcut Ctrl+Shift+M (Mascot Studio)",
  };
  // Guards the begin() + 3 below, which would run past the end of a shorter log.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "setup: Zoda Ri DO screen guide initialized hidden"),
            lines.end());

  // Both attempts are here although the fake refused each one: the first refusal did not stop the
  // second registration.
  ASSERT_EQ(shortcuts->registered.size(), 2u);
  EXPECT_EQ(shortcuts->registered[0].key, platform::ShortcutKey::H);
  EXPECT_TRUE(shortcuts->registered[1].ctrl && shortcuts->registered[1].shift && !shortcuts->registered[1].alt);

  ASSERT_TRUE(tray->spec);
  EXPECT_EQ(tray->spec->id, "elvy-tray");
  EXPECT_EQ(tray->spec->tooltip, "Zemora \u2014 ELVY is listening");
  std::vector<std::string> texts;
  for (const auto& i : tray->spec->items) texts.push_back(i.id + "=" + i.text + (i.enabled ? "" : " [off]"));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "tray-open=Open Zemora",
                       "tray-holdit=\u2728 Zoda Ri DO (Voice + Cursor + Mark Screen) [Ctrl+Shift]",
                       "tray-companion=\u26A1 Bottom Companion Popup [Ctrl \u00D7 2]",
                       "tray-quit=Quit"}));

  // The order counts as well as the content, since the whole call list is compared.
  EXPECT_EQ(s.host->calls,
            (std::vector<std::string>{"show main", "unminimize main", "center main", "focus main"}));

  EXPECT_EQ(autostart->enabled, 1);
  EXPECT_EQ(read_file(s.app->folders().roaming / platform::kAutostartMarker), "1");
  // The marker keeps later starts away from start at log-on.
  ShellApp again;
  // A fresh fake starts at zero, so a zero after the hook shows that enable was not called again,
  // not merely that it had no further effect.
  auto autostart2 = std::make_shared<FakeAutostart>();
  again.app->services().provide<platform::AutostartService>(autostart2);
  ASSERT_TRUE(shell::setup_hook(again.app));
  EXPECT_EQ(autostart2->enabled, 0);
}

// A refused autostart does not fail the hook, which still returns success. As no marker is left
// behind, a later start is not kept from trying again.
TEST(SetupHook, AutostartFailureIsLoggedAndNoMarkerWritten) {
  ShellApp s;
  auto autostart = std::make_shared<FakeAutostart>();
  autostart->refuse = true;
  s.app->services().provide<platform::AutostartService>(autostart);
  std::error_code ec;
  fs::remove(s.app->folders().roaming / platform::kAutostartMarker, ec);
  LogMark mark;
  ASSERT_TRUE(shell::setup_hook(s.app));
  auto lines = mark.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "autostart: setup failed: no autostart folder"), lines.end());
  EXPECT_FALSE(fs::exists(s.app->folders().roaming / platform::kAutostartMarker));
}

TEST(SetupHook, DebugListEscapes) {
  EXPECT_EQ(shell::debug_list({}), "[]");
  EXPECT_EQ(shell::debug_list({"a", "b c"}), R"(["a", "b c"])");
  // The input is four characters: q, a quote, a backslash and a newline. Each of the last three
  // comes out as a two-character escape.
  EXPECT_EQ(shell::debug_list({"q\"\\\n"}), R"(["q\"\\\n"])");
}
}  // namespace setup_hook_test
