// The application launcher and settings pages over recorded programs: the
// identifier tables, the zero-delete policy, each answer's record, and the
// hostile identifiers; names in the current folder are never taken.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "automation/app_launcher.hpp"
#include "automation/settings_pages.hpp"
#include "support/test_env.hpp"
#include "toolenv/executable_locator.hpp"

namespace app_launcher_test {
using namespace zem;
using namespace zem::automation;
namespace fs = std::filesystem;

namespace {

// Stands in for the desktop, so a test can read back the exact commands the launcher would have
// run. The callbacks built by env() hold a pointer to this object, so it must outlive the
// environment, and they read its fields at call time: a change made after env() still takes
// effect.
struct Rig {
  std::map<std::string, std::string> installed = {{"xdg-open", "/u/xdg-open"}, {"xdg-mime", "/u/xdg-mime"},
                                                  {"gnome-control-center", "/u/gnome-control-center"},
                                                  {"gnome-calculator", "/u/gnome-calculator"},
                                                  {"gedit", "/u/gedit"}, {"gio", "/u/gio"}};
  // Comes back as the output of any program passed to run. An empty string plays the part of a
  // scheme without a handler, which sends the discord case to the fallback page.
  std::string scheme_handler;  // what xdg-mime answers
  // Affects start alone. A start that fails this way returns before recording, so started holds
  // just the commands that were accepted.
  bool start_fails = false;
  std::vector<DesktopEntry> entries;
  // Shared by start and run, which keeps the handler query and the launch that follows it in one
  // list, in call order.
  std::vector<std::vector<std::string>> started;
  LauncherEnv env() {
    LauncherEnv e;
    e.programs.find = [this](std::string_view n) -> std::optional<std::string> {
      auto it = installed.find(std::string(n));
      if (it == installed.end()) return std::nullopt;
      return it->second;
    };
    // The 99 returned here is the process number that the expected answers carry as "pid".
    e.programs.start = [this](const std::vector<std::string>& argv) -> Result<std::uint32_t> {
      if (start_fails) return fail("No such file or directory (os error 2)");
      started.push_back(argv);
      return 99u;
    };
    // Ignores its time and size arguments and reports success, so a case steers the launcher
    // through the captured text alone.
    e.programs.run = [this](const std::vector<std::string>& argv, std::chrono::milliseconds,
                            std::size_t) -> Result<CapturedRun> {
      started.push_back(argv);
      CapturedRun r;
      r.out = scheme_handler;
      return r;
    };
    // Copies the program callbacks as they stand here, so this line has to follow the three
    // assignments above. Replacing env.programs.find later leaves the settings lookup on the rig's
    // own table.
    e.settings_tool = [programs = e.programs](std::string_view page) { return settings_tool_for(programs, page); };
    e.entries = [this] { return entries; };
    // The scheme arrives with its colon, which is why the discord case expects an address ending
    // in "discord:".
    e.fallback_page = [](std::string_view scheme) { return "https://web.example/" + std::string(scheme); };
    return e;
  }
};

// Flattens success and failure into one string, so a table row can hold either. Since the JSON is
// compared as text, the order of its keys counts too.
std::string answer(const Result<Json>& r) { return r ? r->dump() : "error: " + r.message(); }

}  // namespace

TEST(AppLauncher, IdentifierTables) {
  // An absent page means the identifier is no settings request, while an empty page means settings
  // with no particular page. Just one colon is taken as the separator: "ms-settings::::sound"
  // leaves the page ":::sound" and keeps its URI whole. A full URI also keeps its spelling,
  // although the page is lowered to "privacy".
  struct Settings {
    const char* id;
    std::optional<std::string> page;
    const char* uri;
  } settings[] = {
      {"WiFi", "network", "ms-availablenetworks:"},
      {"Brightness", "display", "ms-settings:display"},
      {"bt", "bluetooth", "ms-settings:bluetooth"},
      {"MS-Settings:Privacy", "privacy", "MS-Settings:Privacy"},
      {"ms-settingsabout", "about", "ms-settings:about"},
      {"ms-settings", "", "ms-settings:"},
      {"ms-settings::::sound", ":::sound", "ms-settings::::sound"},
      {"notepad", std::nullopt, ""},
  };
  for (const auto& s : settings) {
    // Declared inside the loop so that each row starts with an empty URI; the notepad row would
    // otherwise compare against the URI of the row before it.
    std::string uri;
    EXPECT_EQ(settings_identifier(s.id, &uri), s.page) << s.id;
    EXPECT_EQ(uri, s.uri) << s.id;
  }
  // The result is a scheme with its colon and can differ from the name asked for, as telegram
  // gives "tg:". An unlisted name gives no value, so the launcher can go on to other kinds of
  // match.
  EXPECT_EQ(protocol_identifier("spotify"), "spotify:");
  EXPECT_EQ(protocol_identifier("telegram"), "tg:");
  EXPECT_EQ(protocol_identifier("slack"), std::nullopt);
  // Repeated prefixes collapse to one, and both an absent and a blank page lead to the bare
  // settings target.
  EXPECT_EQ(settings_target_for_page("ms-settings:ms-settings:display"), "ms-settings:display");
  EXPECT_EQ(settings_target_for_page(std::nullopt), "ms-settings:");
  EXPECT_EQ(settings_target_for_page("  "), "ms-settings:");
  // The result is the pattern that matched, not the whole input: "temp" is dropped here. The
  // refusal message quotes this value, so "Format C:" is reported as `format c:` in the cases of
  // the next test.
  EXPECT_EQ(forbidden_identifier_pattern("rmdir /s /q c:\\temp"), "rmdir /s /q c:\\");
  EXPECT_EQ(forbidden_identifier_pattern("format c:"), "format c:");
  EXPECT_EQ(forbidden_identifier_pattern("notepad"), std::nullopt);
  // The pattern counts wherever it stands inside an argument, not just at the start.
  EXPECT_TRUE(argument_is_destructive("x format c: y"));
  EXPECT_FALSE(argument_is_destructive("FORMAT C:"));  // arguments compare case-sensitively
}

TEST(AppLauncher, EachKindOfIdentifier) {
  // The handler is what the scheme query prints, and started lists every command expected, in
  // order. " Spotify " is trimmed and lowered, the query names a handler, and xdg-open then gets
  // "spotify:"; with an empty handler, discord opens the web page instead and its answer has no
  // pid.
  struct Case {
    const char* id;
    std::vector<std::string> args;
    std::string handler;
    const char* answer;
    std::vector<std::vector<std::string>> started;
  } cases[] = {
      {" Spotify ", {}, "spotify.desktop\n", R"({"status":"ok","action":"APP_LAUNCHED_PROTOCOL","protocol":"spotify:","pid":99})",
       {{"/u/xdg-mime", "query", "default", "x-scheme-handler/spotify"}, {"/u/xdg-open", "spotify:"}}},
      {"discord", {}, "", R"({"status":"ok","action":"APP_FALLBACK_URL","url":"https://web.example/discord:"})",
       {{"/u/xdg-mime", "query", "default", "x-scheme-handler/discord"}, {"/u/xdg-open", "https://web.example/discord:"}}},
      {"wifi", {}, "", R"({"status":"ok","action":"SETTINGS_OPENED","uri":"ms-availablenetworks:","pid":99})",
       {{"/u/gnome-control-center", "wifi"}}},
      {"https://example.org/a b", {}, "", R"({"status":"ok","action":"URL_OPENED","url":"https://example.org/a b","pid":99})",
       {{"/u/xdg-open", "https://example.org/a b"}}},
      {"Calculator", {"--mode=advanced"}, "", R"({"status":"ok","action":"APP_LAUNCHED","app":"/u/gnome-calculator","pid":99})",
       {{"/u/gnome-calculator", "--mode=advanced"}}},
      {"notepad.exe", {}, "", R"({"status":"ok","action":"APP_LAUNCHED","app":"/u/gedit","pid":99})", {{"/u/gedit"}}},
      {"gedit.exe", {}, "", R"({"status":"ok","action":"APP_LAUNCHED","app":"/u/gedit","pid":99})", {{"/u/gedit"}}},
      {"Control Panel", {}, "", R"({"status":"ok","action":"APP_LAUNCHED","app":"/u/gnome-control-center","pid":99})",
       {{"/u/gnome-control-center"}}},
      {"Text Editor", {}, "", R"({"status":"ok","action":"APP_LAUNCHED_VIA_SHELL","app":"Text Editor","pid":99})",
       {{"/u/gio", "launch", "/apps/editor.desktop"}}},
      {"/bin/true", {}, "", R"({"status":"ok","action":"APP_LAUNCHED","app":"/bin/true","pid":99})", {{"/bin/true"}}},
      {"/tmp", {}, "", "error: Application `/tmp` not found on system.", {}},
      {"", {}, "", "error: Application `` not found on system.", {}},
      {"notepad", {"a format c: b"}, "", "error: Argument contains destructive command flags.", {}},
      {"notepad", {"FORMAT C:"}, "", R"({"status":"ok","action":"APP_LAUNCHED","app":"/u/gedit","pid":99})",
       {{"/u/gedit", "FORMAT C:"}}},
      {"Format C:", {}, "", "error: Forbidden application command `format c:` under zero-delete policy.", {}},
      {"rmdir /s /q c:\\temp", {}, "", "error: Forbidden application command `rmdir /s /q c:\\` under zero-delete policy.", {}},
      // Hostile identifiers: never a shell, never an option.
      {"notepad & calc", {}, "", "error: Application `notepad & calc` not found on system.", {}},
      {"$(id)", {}, "", "error: Application `$(id)` not found on system.", {}},
      {"`reboot`", {}, "", "error: Application ``reboot`` not found on system.", {}},
      {";rm -rf ~", {}, "", "error: Application `;rm -rf ~` not found on system.", {}},
      {"--version", {}, "", "error: Application `--version` not found on system.", {}},
      {"javascript:alert(1)", {}, "", "error: Application `javascript:alert(1)` not found on system.", {}},
  };
  for (const auto& c : cases) {
    // A fresh rig for each row keeps commands recorded by one case out of the next comparison.
    Rig rig;
    rig.scheme_handler = c.handler;
    // Reached by the "Text Editor" row, which matches no program name and is therefore started
    // through gio with the path of this entry.
    rig.entries = {{"/apps/editor.desktop", "Text Editor"}};
    EXPECT_EQ(answer(launch_application(rig.env(), c.id, c.args)), c.answer) << c.id;
    // For a refused identifier this checks that nothing was started at all, which the error text
    // alone would not show.
    EXPECT_EQ(rig.started, c.started) << c.id;
  }
}

TEST(AppLauncher, FailuresNameWhatFailed) {
  Rig rig;
  rig.start_fails = true;
  // The message names the URI here, while the failure for calc names the resolved program path, so
  // each one tells how far the lookup had got.
  EXPECT_EQ(answer(launch_application(rig.env(), "bluetooth", {})),
            "error: Could not open Settings `ms-settings:bluetooth`: No such file or directory (os error 2)");
  EXPECT_EQ(answer(launch_application(rig.env(), "https://x.example", {})),
            "error: Could not open URL: No such file or directory (os error 2)");
  EXPECT_EQ(answer(launch_application(rig.env(), "calc", {})),
            "error: Could not launch application `/u/gnome-calculator`: No such file or directory (os error 2)");
  // Called directly, open_settings words its failure differently from the same step reached
  // through launch_application.
  EXPECT_EQ(answer(open_settings(rig.env(), std::string_view("sound"))),
            "error: Could not open system settings: No such file or directory (os error 2)");
  Rig none;
  // With no program to find, the settings lookup yields nothing, so the error comes from the
  // lookup and not from a failed start.
  none.installed.clear();
  EXPECT_EQ(answer(open_settings(none.env(), std::nullopt)),
            "error: Could not open system settings: no settings program is installed");
}

TEST(AppLauncher, SettingsPagesPickAnInstalledTool) {
  // The rows fix an order of preference: for "sound" the control centre wins over pavucontrol,
  // which wins over the general xfce4 manager. A page the tool does not know is dropped, so
  // "no-such-page" still opens the control centre without an argument.
  struct Case {
    std::vector<std::string> installed;
    const char* page;
    std::vector<std::string> argv;
  } cases[] = {
      {{"gnome-control-center", "pavucontrol"}, "sound", {"/u/gnome-control-center", "sound"}},
      {{"pavucontrol", "xfce4-settings-manager"}, "sound", {"/u/pavucontrol"}},
      {{"xfce4-settings-manager"}, "sound", {"/u/xfce4-settings-manager"}},
      {{"systemsettings"}, "bluetooth", {"/u/systemsettings", "kcm_bluetooth"}},
      {{"gnome-control-center"}, "no-such-page", {"/u/gnome-control-center"}},
      {{"gnome-control-center"}, "", {"/u/gnome-control-center"}},
      {{"arandr"}, "Display", {"/u/arandr"}},
      {{}, "sound", {}},
  };
  for (const auto& c : cases) {
    DesktopPrograms p;
    p.find = [&](std::string_view n) -> std::optional<std::string> {
      if (std::find(c.installed.begin(), c.installed.end(), n) == c.installed.end()) return std::nullopt;
      return "/u/" + std::string(n);
    };
    auto tool = settings_tool_for(p, c.page);
    // No tool and an empty command compare as equal here, which lets the last row write its
    // expectation as an empty list.
    EXPECT_EQ(tool.value_or(std::vector<std::string>{}), c.argv) << c.page;
  }
  Rig rig;
  EXPECT_EQ(answer(open_settings(rig.env(), std::string_view("ms-settings:ms-settings:display"))),
            R"({"status":"ok","target":"ms-settings:display"})");
  const std::vector<std::vector<std::string>> display = {{"/u/gnome-control-center", "display"}};
  EXPECT_EQ(rig.started, display);
}

TEST(AppLauncher, NamesInTheCurrentFolderAreNeverTaken) {
  test::TempDir dir;
  // Files named like a table key and like a program the search would try.
  for (const char* name : {"notepad", "zem-cwd-probe", "calc"}) {
    // If one of these scripts were run, it would leave a file with the suffix ".ran" beside
    // itself.
    test::write_file(dir / name, "#!/bin/sh\ntouch \"$0.ran\"\n");
    // The files must be executable, or the search could pass them over for that reason and the
    // test would prove nothing about the folder.
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  // The current folder belongs to the whole process, so it is saved here and put back before the
  // temporary folder is removed and other tests run.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  Rig rig;
  auto env = rig.env();
  // The real search replaces the table, while start still records without running anything.
  env.programs.find = [](std::string_view n) { return toolenv::find_executable(n); };
  auto probe = launch_application(env, "zem-cwd-probe", {});
  auto relative = launch_application(env, "./zem-cwd-probe", {});
  (void)launch_application(env, "notepad", {});
  (void)launch_application(env, "calc", {});
  fs::current_path(before);
  EXPECT_EQ(answer(probe), "error: Application `zem-cwd-probe` not found on system.");
  EXPECT_EQ(answer(relative), "error: Application `./zem-cwd-probe` not found on system.");
  // The notepad and calc launches may find real programs on the host or none, so their answers are
  // ignored and just the location of whatever was started is checked.
  for (const auto& argv : rig.started) EXPECT_FALSE(argv.front().starts_with(dir.path().string())) << argv.front();
}
}  // namespace app_launcher_test
