// The action executor, launcher, settings pages, guarded shell and drawing
// script through the real harness, with recording stand-ins on PATH for
// every tool that would change the machine (power, lock, screenshots,
// settings windows, the desktop's opener): what each call started, with
// which arguments, and that hostile requests start nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "automation/cli_session.hpp"
#include "automation/session_services.hpp"
#include "support/test_env.hpp"

namespace desktop_actions_cli_test {
using namespace zem;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRecorded[] = {"shutdown", "systemctl", "loginctl", "gnome-screenshot", "gnome-control-center",
                                     "xdg-open", "xdg-mime", "gio"};

class DesktopActionsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = test::isolated_env(dir_.path());
    // ~/.local/bin is the first folder the tool search takes, ahead of
    // every system folder.
    stubs_ = dir_ / "home/.local/bin";
    fs::create_directories(stubs_);
    for (const char* name : kRecorded) {
      test::write_file(stubs_ / name,
                       "#!/bin/sh\n"
                       // One write per call, so stand-ins started together never
                       // interleave their lines.
                       "line=\"$(basename \"$0\")\"; for a in \"$@\"; do line=\"$line [$a]\"; done; "
                       "printf '%s\\n' \"$line\" >> " +
                           (dir_ / "record").string() + "\n" +
                           (std::string(name) == "xdg-mime" ? "cat " + (dir_ / "handler").string() + " 2>/dev/null\n" : ""));
      fs::permissions(stubs_ / name, fs::perms::owner_all);
    }
    env_["PATH"] = stubs_.string() + ":/usr/bin:/bin";
    // No installed application of this machine takes part.
    fs::create_directories(dir_ / "data");
    env_["XDG_DATA_DIRS"] = (dir_ / "data").string();
  }

  // The recorded calls once `count` have arrived (stand-ins started without
  // waiting write a moment later), sorted.
  std::vector<std::string> record(std::size_t count) {
    // count is the number to wait for, not a limit: the loop ends once at least that many lines
    // are there and returns all it read. After about 10 s it returns what it has, so a missing
    // call shows up in the caller's comparison. The file is not emptied in between, so counts add
    // up over a test.
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + 10s;
    do {
      lines = test::split_lines(test::read_file(dir_ / "record"));
      lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    // Separate processes may append in a different order than they were started, so callers list
    // the expected lines in sorted order.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Flattens an answer to one string so that a table can hold successes and refusals alike. A
  // string value comes back bare, another value as its JSON text, a failure with "error: " in
  // front. The null Json that call() returns on a timeout or a closed pipe becomes "no answer".
  static std::string said(const Json& a) {
    if (!a.is_object()) return "no answer";
    if (a.value("ok", false)) return a["value"].is_string() ? a["value"].get<std::string>() : a["value"].dump();
    return "error: " + a.value("error", "");
  }

  test::TempDir dir_;
  fs::path stubs_;
  std::map<std::string, std::string> env_;
};

// The executor takes data as JSON text inside the request, not as a nested object, hence the inner
// dump: exec("system:lock", Json::object()) carries the two-character string {} as its data.
Json exec(const char* action, const Json& data) { return Json{{"action", action}, {"data", data.dump()}}; }

}  // namespace

TEST_F(DesktopActionsCli, PowerLockAndScreenshotStartTheirTools) {
  test::CliSession cli(env_);
  // Only once the harmless cancel reached its stand-in do the calls that
  // would power the machine down run at all.
  ASSERT_EQ(said(cli.call("elvy_execute", exec("system:powerControl", {{"action", "cancel"}}))),
            "Power control cancel initiated");
  // ASSERT ends the test here if the cancel did not land in the record, so the restart and
  // shutdown cases below are then not run.
  ASSERT_EQ(record(1), std::vector<std::string>{"shutdown [-c]"});
  // A missing action means sleep, as the empty object shows, and hibernate is refused with the
  // list of accepted words. The lock is asked for twice, once through powerControl and once
  // through its own action.
  struct Case {
    Json args;
    const char* answer;
  } cases[] = {
      {exec("system:powerControl", {{"action", "restart"}}), "Power control restart initiated"},
      {exec("system:powerControl", {{"action", "shutdown"}}), "Power control shutdown initiated"},
      {exec("system:powerControl", Json::object()), "Power control sleep initiated"},
      {exec("system:powerControl", {{"action", "hibernate"}}),
       "error: Unknown power action: hibernate (lock, cancel, restart, shutdown or sleep)"},
      {exec("system:powerControl", {{"action", "lock"}}), "Power control lock initiated"},
      {exec("system:lock", Json::object()), "Lock requested"},
      {exec("system:screenshot", Json::object()), "Screenshot initiated"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(cli.call("elvy_execute", c.args)), c.answer) << c.args.dump();
  // Seven lines: the cancel from before the table plus one for each case except hibernate, which
  // starts nothing. Both lock requests end in the same loginctl call. Each warning text is a
  // single argument, as its one pair of brackets shows.
  EXPECT_EQ(record(7), (std::vector<std::string>{
                           "gnome-screenshot [--interactive]",
                           "loginctl [lock-session]",
                           "loginctl [lock-session]",
                           "shutdown [-c]",
                           "shutdown [-h] [+1] [ELVY Voice: Computer will shut down in 60s. Run shutdown -c to cancel.]",
                           "shutdown [-r] [+1] [ELVY Voice: Computer will restart in 60s. Run shutdown -c to cancel.]",
                           "systemctl [suspend]",
                       }));
}

TEST_F(DesktopActionsCli, LauncherSettingsAndLinks) {
  test::write_file(dir_ / "handler", "spotify.desktop\n");
  test::CliSession cli(env_);
  // The answers are fragments to look for, not whole replies. " Spotify " is trimmed and
  // lowercased on the way to the scheme name. The mailto answer repeats the full target, although
  // the record below shows that attach was dropped before the opener started.
  struct Case {
    const char* cmd;
    Json args;
    std::string answer;
  } cases[] = {
      {"os_open_settings", {{"page", "sound"}}, R"({"status":"ok","target":"ms-settings:sound"})"},
      {"os_open_settings", Json::object(), R"({"status":"ok","target":"ms-settings:"})"},
      {"os_launch_application", {{"appIdentifier", "bluetooth"}}, "SETTINGS_OPENED"},
      {"os_launch_application", {{"appIdentifier", " Spotify "}}, "APP_LAUNCHED_PROTOCOL"},
      {"os_launch_application", {{"appIdentifier", "https://example.org/x?a=1&b=$(id)"}}, "URL_OPENED"},
      {"elvy_execute", exec("system:openApp", {{"app", "mailto:a@b.example?subject=Hi&attach=/etc/shadow"}}),
       "Open requested: mailto:a@b.example?subject=Hi&attach=/etc/shadow"},
      {"elvy_execute", exec("system:openApp", {{"app", "settings"}}), "Open requested: Settings"},
  };
  for (const auto& c : cases) {
    const std::string got = said(cli.call(c.cmd, c.args));
    EXPECT_NE(got.find(c.answer), std::string::npos) << c.cmd << " " << c.args.dump() << ": " << got;
  }
  // Eight lines from seven cases, because Spotify takes two: the handler query and the open. The
  // $(id) in the link arrives unexpanded, so no shell has evaluated it on the way. The two bare
  // gnome-control-center lines come from the settings call without a page and from opening the app
  // "settings".
  EXPECT_EQ(record(8), (std::vector<std::string>{
                           "gnome-control-center",
                           "gnome-control-center",
                           "gnome-control-center [bluetooth]",
                           "gnome-control-center [sound]",
                           "xdg-mime [query] [default] [x-scheme-handler/spotify]",
                           "xdg-open [https://example.org/x?a=1&b=$(id)]",
                           "xdg-open [mailto:a@b.example?subject=Hi]",
                           "xdg-open [spotify:]",
                       }));
}

TEST_F(DesktopActionsCli, HostileRequestsStartNothing) {
  // A program in the current folder named like a table key and like a
  // bare name.
  for (const char* name : {"notepad", "calc", "zemprobe"}) {
    test::write_file(dir_ / "home" / name, "#!/bin/sh\necho ran >> " + (dir_ / "record").string() + "\n");
    fs::permissions(dir_ / "home" / name, fs::perms::owner_all);
  }
  // The session runs in the folder that holds the decoys, so a lookup that tried the current
  // folder would find them.
  test::CliSession cli(env_, dir_ / "home");
  const char* simple_only = "error: ELVY: unknown app targets must be simple names unless Full Control is enabled";
  // The refusals come from different checks. & and a backtick count as unsafe characters; $(id),
  // ;rm and the file: and javascript: targets fail as not being simple names; a leading dash has
  // its own message. zemprobe gets past these and fails because no installed application has that
  // name. With the argument "format c:", notepad is refused for the argument, not the name.
  struct Case {
    const char* cmd;
    Json args;
    std::string answer;
  } cases[] = {
      {"elvy_execute", exec("system:openApp", {{"app", "notepad & calc"}}),
       "error: ELVY: app target contains unsafe shell characters"},
      {"elvy_execute", exec("system:openApp", {{"app", "$(id)"}}), simple_only},
      {"elvy_execute", exec("system:openApp", {{"app", "`reboot`"}}),
       "error: ELVY: app target contains unsafe shell characters"},
      {"elvy_execute", exec("system:openApp", {{"app", ";rm"}}), simple_only},
      {"elvy_execute", exec("system:openApp", {{"app", "-e reboot"}}), "error: ELVY: app target must not begin with \"-\""},
      {"elvy_execute", exec("system:openApp", {{"app", "file:///etc/passwd"}}), simple_only},
      {"elvy_execute", exec("system:openApp", {{"app", "javascript:alert(1)"}}), simple_only},
      {"elvy_execute", exec("system:openApp", {{"app", "zemprobe"}}),
       "error: Unable to open zemprobe: no installed application is called that"},
      {"elvy_execute", exec("shell:run", {{"cmd", "echo `reboot`"}}), "error: ELVY: destructive command blocked"},
      {"os_launch_application", {{"appIdentifier", "notepad & calc"}}, "error: Application `notepad & calc` not found on system."},
      {"os_launch_application", {{"appIdentifier", "$(id)"}}, "error: Application `$(id)` not found on system."},
      {"os_launch_application", {{"appIdentifier", ";rm"}}, "error: Application `;rm` not found on system."},
      {"os_launch_application", {{"appIdentifier", "--help"}}, "error: Application `--help` not found on system."},
      {"os_launch_application", {{"appIdentifier", "zemprobe"}}, "error: Application `zemprobe` not found on system."},
      {"os_launch_application", {{"appIdentifier", "notepad"}, {"args", {"format c:"}}},
       "error: Argument contains destructive command flags."},
      {"os_run_shell_command", {{"command", "rm -rf / --no-preserve-root"}},
       "error: Command rejected under zero-deletion system protection: contains `rm -rf /`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(said(cli.call(c.cmd, c.args)), c.answer) << c.cmd << " " << c.args.dump();
  // record(0) returns at once, since an empty record already satisfies a count of zero. The pause
  // gives a program started by mistake time to write its line.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(record(0), std::vector<std::string>{});
}

TEST_F(DesktopActionsCli, ShellCommandsRunOnlyForTheWindowsThatMayAsk) {
  // Pages of the other windows (the screen guide, timers, previews) show
  // content from outside; none of them may start a shell.
  test::CliSession cli(env_);
  const fs::path marker = dir_ / "ran";
  const std::string touch = "touch " + marker.string();
  // The last two names probe the edges of the window rule: zemora- has no number and zemora-1x has
  // a letter after it, while zemora-1712345678901 is accepted further down.
  for (const char* window : {"elvy-screen-guide", "elvy-timer", "elvy-eyes-pinned", "preview-1", "zemora-", "zemora-1x"}) {
    EXPECT_EQ(said(cli.call("os_run_shell_command", {{"command", touch}, {"shell", "bash"}}, 20s, window)),
              "error: Shell commands run only from Zemora's main window or the companion popup")
        << window;
    EXPECT_EQ(said(cli.call("elvy_execute", exec("shell:run", {{"cmd", touch}}), 20s, window)),
              "error: Shell commands run only from Zemora's main window or the companion popup")
        << window;
  }
  EXPECT_FALSE(fs::exists(marker));
  // Other actions still answer there.
  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:getInfo", Json::object()), 20s, "elvy-timer")).find(R"({"arch":")"),
            0u);
  for (const char* window : {"main", "zemora-1712345678901", "elvy-companion-popup"}) {
    // Because of the &&, done is printed only when touch succeeded. The marker is then removed, so
    // that the existence check after the next call can be met by that call alone.
    EXPECT_EQ(said(cli.call("elvy_execute", exec("shell:run", {{"cmd", touch + " && echo done"}}), 20s, window)), "done")
        << window;
    fs::remove(marker);
    EXPECT_EQ(said(cli.call("os_run_shell_command", {{"command", touch}, {"shell", "bash"}}, 20s, window)),
              R"({"stdout":"","stderr":"","exit_code":0,"success":true})")
        << window;
    EXPECT_TRUE(fs::exists(marker));
    fs::remove(marker);
  }
}

TEST_F(DesktopActionsCli, ShellCommandAndDrawingScript) {
  test::CliSession cli(env_);
  // A command that exits with 3 is still an answered call: the exit code and the false success sit
  // inside the value, and said() adds no error prefix.
  EXPECT_EQ(said(cli.call("os_run_shell_command", {{"command", "echo $((6*7)); echo warn >&2; exit 3"}, {"shell", "bash"}})),
            R"({"stdout":"42\n","stderr":"warn\n","exit_code":3,"success":false})");
  EXPECT_EQ(said(cli.call("elvy_execute", exec("shell:run", {{"cmd", "  printf 'a\\nb\\n\\n'  "}}))), "a\nb");
  const Json drawn = cli.call("paint_draw_script", {{"speed", 3}});
  ASSERT_TRUE(drawn.value("ok", false)) << drawn.dump();
  EXPECT_EQ(drawn["value"]["action"], "PAINT_GANESH_AUTOMATION_SPAWNED");
  EXPECT_EQ(drawn["value"]["subject"], "ganesh");
  EXPECT_GT(drawn["value"]["pid"].get<std::uint32_t>(), 0u);
  EXPECT_EQ(said(cli.call("elvy_execute", exec("system:getInfo", Json::object()))).find(R"({"arch":")"), 0u);
}

namespace {

class MediaAndSoundCli : public test::BusTest {};

}  // namespace

TEST_F(MediaAndSoundCli, MediaKeysGoToThePlayerAndTheSoundServer) {
  ASSERT_TRUE(services_.start_sound_server());
  // The session and pactl must reach the same sound server, so its variables go into env_ before
  // either is started.
  for (const auto& [k, v] : services_.env()) env_[k] = v;
  start_helper({"/usr/bin/python3", (test::test_source_dir() / "automation/fake_mpris_player.py").string(), "fake",
                Json({{"PlaybackStatus", "Playing"}, {"Identity", "Fake"}, {"CanControl", true}, {"CanPlay", true},
                      {"CanPause", true}, {"CanGoNext", true}, {"CanGoPrevious", true}})
                    .dump(),
                (dir_ / "calls").string()},
               "ready");
  test::CliSession cli(env_);
  // Order matters: the level is set to 40 before vol_up, and the final 46 % depends on that.
  // Spaces around a key name are ignored, and rewind is refused.
  struct Case {
    Json args;
    const char* answer;
  } cases[] = {
      {exec("system:mediaKey", {{"key", "next"}}), "Media key next sent"},
      {exec("system:mediaKey", {{"key", " play_pause "}}), "Media key play_pause sent"},
      {exec("system:mediaKey", {{"key", "prev"}}), "Media key prev sent"},
      {exec("system:mediaKey", {{"key", "rewind"}}), "error: Unknown media key: rewind"},
      {exec("system:setVolume", {{"level", 40}}), "Volume: 40%"},
      {exec("system:mediaKey", {{"key", "vol_up"}}), "Media key vol_up sent"},
      {exec("system:mediaKey", {{"key", "mute"}}), "Media key mute sent"},
  };
  for (const auto& c : cases) {
    Json a = cli.call("elvy_execute", c.args);
    std::string got = a.value("ok", false) ? a["value"].get<std::string>() : "error: " + a.value("error", "");
    EXPECT_EQ(got, c.answer) << c.args.dump();
  }
  // The whole file is compared, in order: the refused rewind and the volume and mute keys must
  // leave no line with the player.
  EXPECT_EQ(test::read_file(dir_ / "calls"), "Next\nPlayPause\nPrevious\n");
  auto pactl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), test::program_path("pactl"));
    return services_.run(args, env_).out;
  };
  // 46 % of full: 40 % and one volume key press.
  EXPECT_NE(pactl({"get-sink-volume", "@DEFAULT_SINK@"}).find(" 46%"), std::string::npos)
      << pactl({"get-sink-volume", "@DEFAULT_SINK@"});
  EXPECT_NE(pactl({"get-sink-mute", "@DEFAULT_SINK@"}).find("yes"), std::string::npos);
}
}  // namespace desktop_actions_cli_test
