// The floating taskbar's lists: open windows against window-manager records
// of every kind, desktop entries from a fixture set of XDG data folders,
// and the start-up recovery of the taskbar markers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "companion/taskbar_lists.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "ipc/app_handle.hpp"
#include "platform/gio_apps/gio_app_launcher.hpp"
#include "support/test_env.hpp"

namespace zem {
namespace taskbar_lists_test {
namespace fs = std::filesystem;
namespace {

using platform::DesktopWindow;

// Checks the taskbar's window list, its list of installed apps and the clean-up of its marker
// files, each on made-up input. FakeWindows serves the records from fixture_windows and notes
// which ids were activated, so the listing and focusing tests work from the same ten windows. For
// the apps, entry writes desktop files into temporary data folders, which are read into a list
// that is then used for launching; one test uses the real launcher and looks in /proc for unreaped
// children. The recovery test works on marker files in a temporary roaming folder, and its steps
// build on one another.
struct FakeWindows final : platform::DesktopWindows {
  std::vector<DesktopWindow> windows;
  std::optional<DesktopWindow> focused;
  std::int64_t desktop = 0;
  std::vector<std::uint64_t> activated;
  Result<std::vector<DesktopWindow>> list() override { return windows; }
  Result<std::optional<DesktopWindow>> active() override { return focused; }
  Result<std::int64_t> current_desktop() override { return desktop; }
  Status activate(std::uint64_t id) override {
    activated.push_back(id);
    return {};
  }
  Status close(std::uint64_t) override { return {}; }
  Status minimize(std::uint64_t) override { return {}; }
  Status maximize(std::uint64_t) override { return {}; }
};

// Places the window on desktop 0, the fake's current desktop, so it is listed unless a test
// changes a field.
DesktopWindow window(std::uint64_t id, std::int64_t pid, std::string title) {
  DesktopWindow w;
  w.id = id;
  w.pid = pid;
  w.title = std::move(title);
  w.desktop = 0;
  return w;
}

// Plays the part of the app's own process, which owns windows 7 and 8 of the fixture.
constexpr std::int64_t kOwnPid = 4242;

// Windows 1, 5, 7, 9 and 10 should be listed. The others each break one rule: 2 skips the taskbar,
// 3 is transient, 4 is on another desktop, 6 has a blank title and 8 is the app's own popup. Since
// 7 and 8 share a process, only the title tells them apart.
FakeWindows fixture_windows() {
  FakeWindows fake;
  auto skip = window(2, 100, "panel");
  skip.skip_taskbar = true;
  auto dialog = window(3, 100, "Save as");
  dialog.transient = true;
  auto elsewhere = window(4, 101, "on desktop two");
  elsewhere.desktop = 1;
  auto sticky = window(5, 102, "on every desktop");
  // Desktop -1 stands for all desktops, so this window is listed whichever one is shown.
  sticky.desktop = -1;
  auto minimized = window(9, 101, " minimised, not trimmed ");
  minimized.minimized = true;
  fake.windows = {window(1, 100, "Editor"),        skip,
                  dialog,                          elsewhere,
                  sticky,                          window(6, 100, "  \t "),
                  window(7, kOwnPid, "Zemora"),    window(8, kOwnPid, "Zoda Ri DO Screen Guide"),
                  minimized,                       window(10, 100, "Editor — second")};
  fake.focused = fake.windows[0];
  return fake;
}

TEST(TaskbarWindows, ListsApplicationWindowsOnTheShownDesktop) {
  auto fake = fixture_windows();
  // Counts look-ups per process. Windows 1 and 10 both belong to process 100, so its name has to
  // be fetched once and reused.
  std::map<std::int64_t, int> lookups;
  auto listed = companion::list_open_windows(fake, kOwnPid, [&](std::int64_t pid) {
    ++lookups[pid];
    return "prog" + std::to_string(pid);
  });
  ASSERT_TRUE(listed) << listed.message();
  std::vector<std::uint64_t> ids;
  for (const auto& w : *listed) ids.push_back(w.id);
  // The listing keeps the order of the window manager's records, and the index checks below depend
  // on it.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 5, 7, 9, 10}));
  EXPECT_EQ(lookups[100], 1) << "one look-up per process";
  // Index 3 is window 9. Trimming serves only to spot blank titles; the title itself is passed on
  // unchanged.
  EXPECT_EQ((*listed)[3].title, " minimised, not trimmed ");
  // Index 4 is window 10, the second one of process 100, so the reused name must reach it too.
  EXPECT_EQ((*listed)[4].executable, "prog100");
  int active = 0;
  for (const auto& w : *listed) active += w.active;
  EXPECT_EQ(active, 1);
  EXPECT_TRUE((*listed)[0].active);

  // The popup itself in front: nothing listed is active.
  fake.focused = window(8, kOwnPid, "Zoda Ri DO Screen Guide");
  listed = companion::list_open_windows(fake, kOwnPid, [](std::int64_t) { return std::string(); });
  for (const auto& w : *listed) EXPECT_FALSE(w.active) << w.id;

  Json first = companion::open_windows_json(*listed)[0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // The keys are compared in order, and this order is not alphabetical, so the JSON object has to
  // keep the order of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "pid", "executable", "title", "active"}));
}

TEST(TaskbarWindows, FocusNeedsTheWindowAndItsProcessToStillMatch) {
  auto fake = fixture_windows();
  // Window 1 exists but belongs to process 100. Checking the pair guards against a window id that
  // has since passed to another program.
  auto wrong_pid = companion::focus_open_window(fake, 1, 101, kOwnPid);
  EXPECT_EQ(wrong_pid.message(), "This app window is no longer open");
  // The id and process match here, but window 2 skips the taskbar; a window that would not be
  // listed cannot be focused either.
  auto hidden = companion::focus_open_window(fake, 2, 100, kOwnPid);
  EXPECT_EQ(hidden.message(), "This app window is no longer open");
  EXPECT_TRUE(fake.activated.empty());
  // A minimised window is still a valid target and needs no call besides activate.
  ASSERT_TRUE(companion::focus_open_window(fake, 9, 101, kOwnPid));
  EXPECT_EQ(fake.activated, (std::vector<std::uint64_t>{9}));
}

TEST(TaskbarWindows, ExecutableNamesFromProc) {
  // Tied to the name of the test binary; renaming that target breaks this line.
  EXPECT_EQ(companion::executable_name(::getpid()), "companion_tests");
  EXPECT_FALSE(companion::executable_name(::getpid()).empty());
  EXPECT_EQ(companion::executable_name(0), "");
  test::TempDir proc;
  fs::create_directories(proc / "77");
  // Linux adds " (deleted)" to the link when the running binary has been removed or replaced. The
  // folder and this suffix are dropped and the rest is lower-cased, giving "myapp.bin". The link's
  // target need not exist.
  fs::create_symlink("/opt/Tools/MyApp.Bin (deleted)", proc / "77" / "exe");
  EXPECT_EQ(companion::executable_name(77, proc.path()), "myapp.bin");
  fs::create_directories(proc / "78");
  // Process 78 has no exe link, so the name comes from comm, without its newline and in lower
  // case.
  test::write_file(proc / "78" / "comm", "Xorg\n");
  EXPECT_EQ(companion::executable_name(78, proc.path()), "xorg");
}

// Adds a comment line before the group and an action group after it. The action has its own Name
// and Exec, so a reader that does not stop at the group's end would show "Ignored".
void entry(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  test::write_file(file, "# fixture\n[Desktop Entry]\n" + body + "\n[Desktop Action new]\nName=Ignored\nExec=ignored\n");
}

TEST(TaskbarApps, ReadsWhatAMenuOnThisDesktopWouldShow) {
  test::TempDir dir;
  const fs::path home = dir / "home", sys = dir / "sys", bin = dir / "bin";
  fs::create_directories(bin);
  test::write_file(bin / "present-tool", "#!/bin/sh\n");
  // The executable bit matters, since TryExec names a program that must be runnable.
  fs::permissions(bin / "present-tool", fs::perms::owner_all);
  const std::string app = "Type=Application\nExec=run %U\n";
  // The translated name must not replace the plain Name.
  entry(sys / "applications/editor.desktop", app + "Name=Text Editor\nName[de]=Texteditor");
  // An entry in a subfolder gets an id with a dash for the slash: kde/konsole.desktop becomes
  // kde-konsole.desktop.
  entry(sys / "applications/kde/konsole.desktop", app + "Name=Konsole");
  entry(sys / "applications/hidden.desktop", app + "Name=Hidden one\nHidden=true");
  entry(sys / "applications/nodisplay.desktop", app + "Name=Helper\nNoDisplay=true");
  entry(sys / "applications/only-kde.desktop", app + "Name=Only KDE\nOnlyShowIn=KDE;");
  // One match in the semicolon-separated list is enough, so this entry shows under Openbox.
  entry(sys / "applications/only-openbox.desktop", app + "Name=only Openbox\nOnlyShowIn=GNOME;Openbox;");
  entry(sys / "applications/not-openbox.desktop", app + "Name=Not Openbox\nNotShowIn=Openbox;");
  entry(sys / "applications/tryexec-missing.desktop", app + "Name=Missing\nTryExec=no-such-tool-here");
  entry(sys / "applications/tryexec-present.desktop", app + "Name=Present\nTryExec=present-tool");
  entry(sys / "applications/link.desktop", "Type=Link\nName=A link\nURL=https://example.org");
  entry(sys / "applications/masked.desktop", app + "Name=Masked by the user");
  // The same id in the user's folder takes precedence, and being hidden there it removes the
  // system entry instead of revealing it.
  entry(home / "applications/masked.desktop", app + "Name=Masked\nHidden=true");
  entry(sys / "applications/override.desktop", app + "Name=System copy");
  // Spaces around the equals sign and at the end are dropped, and the escape \s turns into a
  // space, which gives "User copy".
  entry(home / "applications/override.desktop", app + "Name = User\\scopy ");
  // A valid body is not enough: without the .desktop ending the file is ignored.
  test::write_file(sys / "applications/notes.txt", "[Desktop Entry]\nType=Application\nName=Not an entry\nExec=x\n");

  // Folders are listed by precedence, home before sys, and bin is the only place searched for
  // TryExec.
  companion::DesktopEntryEnv env{{home, sys}, {"Openbox"}, bin.string()};
  auto apps = companion::read_installed_apps(env);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& a : apps) got.emplace_back(a.id, a.name);
  // Sorted by name without regard to case; plain byte order would put "only Openbox" last.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"kde-konsole.desktop", "Konsole"},
                                                                   {"only-openbox.desktop", "only Openbox"},
                                                                   {"tryexec-present.desktop", "Present"},
                                                                   {"editor.desktop", "Text Editor"},
                                                                   {"override.desktop", "User copy"}}));
  // The file path must point at the user's copy, as that is what gets launched.
  EXPECT_EQ(apps.back().file, home / "applications/override.desktop");

  struct FakeLauncher final : platform::AppLauncher {
    std::vector<std::string> started;
    Status launch(const std::string& file) override {
      started.push_back(file);
      return {};
    }
  } launcher;
  // Ids are compared with case, and an entry that was left out of the list cannot be launched by
  // its id.
  EXPECT_EQ(companion::launch_installed_app(launcher, apps, "Editor.desktop").message(),
            "This app is no longer installed");
  EXPECT_EQ(companion::launch_installed_app(launcher, apps, "hidden.desktop").message(),
            "This app is no longer installed");
  ASSERT_TRUE(companion::launch_installed_app(launcher, apps, "editor.desktop"));
  EXPECT_EQ(launcher.started, (std::vector<std::string>{(sys / "applications/editor.desktop").string()}));
}

// Children of this process that ended and were not waited for.
int zombie_children() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    // Folders in /proc that are not processes have no stat file, and a process may end during the
    // walk; both are skipped.
    if (!std::getline(in, line)) continue;
    // The program name stands in parentheses and may itself contain a closing one, so the last one
    // is taken. From "77 (touch) Z 42" this leaves "Z 42", the state and the parent's id.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state == 'Z') ++n;
  }
  return n;
}

TEST(TaskbarApps, TheDesktopLauncherStartsTheEntryAndLeavesNoZombie) {
  test::TempDir dir;
  const fs::path done = dir / "started";
  entry(dir / "applications/fixture.desktop",
        "Type=Application\nName=Fixture\nExec=/usr/bin/touch " + done.string());
  platform::gio::GioAppLauncher launcher;
  ASSERT_TRUE(launcher.launch((dir / "applications/fixture.desktop").string()));
  // The launch does not wait for the program, so this polls for the file for up to two seconds.
  for (int i = 0; i < 200 && !fs::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(done));
  // The file appears before touch has exited, so the program gets time to end and be reaped before
  // the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(zombie_children(), 0);
  auto missing = launcher.launch((dir / "applications/none.desktop").string());
  EXPECT_FALSE(missing);
}

TEST(TaskbarRecovery, MarkersAreRemovedAndNothingElseHappens) {
  test::TempDir dir;
  Folders folders;
  folders.roaming = dir / "roaming";
  auto app = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), nullptr,
                                              std::make_shared<const Settings>(Settings::from(JsonMap::object(), fixed_env({}))),
                                              folders);
  // No markers: nothing to do.
  fs::create_directories(folders.roaming);
  // The delay is zero so that the test does not have to wait.
  EXPECT_TRUE(companion::run_taskbar_recovery(*app, std::chrono::milliseconds(0)));
  for (const char* m : {"restore-windows-taskbar", "floating-taskbar-enabled", "hide-native-taskbar"})
    test::write_file(folders.roaming / m, "1");
  ASSERT_TRUE(companion::run_taskbar_recovery(*app, std::chrono::milliseconds(0)));
  // All three markers are gone and nothing was written in their place.
  EXPECT_TRUE(fs::is_empty(folders.roaming));
  // A marker that is a folder is no request; the restore leaves it.
  fs::create_directories(folders.roaming / "restore-windows-taskbar");
  EXPECT_TRUE(companion::restore_native_taskbar(*app));
  EXPECT_TRUE(fs::exists(folders.roaming / "restore-windows-taskbar"));
  // A marker that cannot be deleted is reported, and the later one is left.
  fs::create_directories(folders.roaming / "floating-taskbar-enabled" / "inside");
  test::write_file(folders.roaming / "hide-native-taskbar", "1");
  // The folder marker from the previous step is still there and must not stop the run. The failure
  // comes from the next marker, a folder that is not empty.
  auto failed = companion::run_taskbar_recovery(*app, std::chrono::milliseconds(0));
  ASSERT_FALSE(failed);
  // The message has to name the marker that could not be removed.
  EXPECT_NE(failed.message().find("floating-taskbar-enabled"), std::string::npos) << failed.message();
  EXPECT_TRUE(fs::exists(folders.roaming / "hide-native-taskbar"));
}

}  // namespace
}  // namespace taskbar_lists_test
}  // namespace zem
