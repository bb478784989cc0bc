// The window commands over a scripted window manager: which window each
// command picks and what it asks for, and the close-by-name fallback
// against real processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "automation/window_commands.hpp"
#include "support/test_env.hpp"

namespace window_commands_test {
using namespace zem;
using namespace zem::automation;
using platform::DesktopWindow;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSelf = 100;

// The fixed position and size let a test compare a whole description: 10, 20, 300 and 200 come
// back as x, y, width and height.
DesktopWindow win(std::uint64_t id, std::string title, std::int64_t pid, std::string cls = "") {
  DesktopWindow w;
  w.id = id;
  w.title = std::move(title);
  w.pid = pid;
  w.wm_class = std::move(cls);
  w.x = 10;
  w.y = 20;
  w.width = 300;
  w.height = 200;
  return w;
}

// Only notes what is asked for: activate() does not change active_id, so the window in front stays
// the one the test chose. An empty active_id means that no window is active.
class FakeWindows : public platform::DesktopWindows {
 public:
  std::vector<DesktopWindow> stacked;  // topmost first
  std::optional<std::uint64_t> active_id;
  std::vector<std::string> requests;

  Result<std::vector<DesktopWindow>> list() override {
    // Bottom first, the reverse of list_stacked(), so the two orders cannot be mixed up unnoticed
    // where the topmost window counts.
    return std::vector<DesktopWindow>(stacked.rbegin(), stacked.rend());
  }
  Result<std::vector<DesktopWindow>> list_stacked() override { return stacked; }
  Result<std::optional<DesktopWindow>> active() override {
    for (const auto& w : stacked)
      if (active_id && w.id == *active_id) return std::optional<DesktopWindow>(w);
    return std::optional<DesktopWindow>();
  }
  Result<std::int64_t> current_desktop() override { return 0; }
  Status activate(std::uint64_t id) override { return note("activate", id); }
  Status close(std::uint64_t id) override { return note("close", id); }
  Status minimize(std::uint64_t id) override { return note("minimize", id); }
  Status maximize(std::uint64_t id) override { return note("maximize", id); }

 private:
  Status note(const char* what, std::uint64_t id) {
    requests.push_back(fmt::format("{} {}", what, window_id_text(id)));
    return {};
  }
};

struct Rig {
  FakeWindows wm;
  std::vector<std::string> ended_names;
  std::size_t processes_found = 0;
  bool desktop_shown = false;
  WindowEnv env() {
    WindowEnv e;
    e.windows = &wm;
    e.self_pid = kSelf;
    e.show_desktop = [this] {
      desktop_shown = true;
      return Status();
    };
    e.end_processes_named = [this](const std::string& name) -> Result<std::size_t> {
      ended_names.push_back(name);
      return processes_found;
    };
    return e;
  }
};

TEST(WindowCommands, TargetWindowSkipsOurOwnAndThePassedOver) {
  Rig rig;
  // Below our own window come two titles that are passed over and one empty title, so the walk has
  // to get as far as 0x5.
  rig.wm.stacked = {win(0x1, "Zoda Ri DO", kSelf), win(0x2, "Program Manager", 7), win(0x3, "NVIDIA Share", 7),
                    win(0x4, "", 7), win(0x5, "Inbox - Gmail - Google Chrome", 8)};
  rig.wm.active_id = 0x1;
  auto info = active_window_info(rig.env());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dump(),
            R"({"active":true,"title":"Inbox - Gmail - Google Chrome","windowId":"0x5","is_terminal":false,)"
            R"("is_email":true,"is_editor":false,"is_browser":true,"x":10,"y":20,"width":300,"height":200})");

  // Another program in front is the target itself.
  rig.wm.active_id = 0x3;
  // 0x3 is chosen here although the walk above passed over the same title.
  EXPECT_EQ((*find_target_window(rig.env()))->id, 0x3u);

  // Only our windows: nothing, and the info says so.
  Rig alone;
  alone.wm.stacked = {win(0x1, "Zemora", kSelf), win(0x9, "Companion", kSelf)};
  alone.wm.active_id = 0x1;
  EXPECT_FALSE(*find_target_window(alone.env()));
  // ...but the active window stands in for the description.
  EXPECT_EQ((*active_window_info(alone.env()))["windowId"], "0x1");
  alone.wm.active_id.reset();
  // With no active window either, the description leaves out windowId, position and size
  // altogether.
  EXPECT_EQ(active_window_info(alone.env())->dump(),
            R"({"active":false,"title":"","is_terminal":false,"is_email":false,"is_editor":false,"is_browser":false})");
}

TEST(WindowCommands, TheWalkStopsAfterThirtyWindows) {
  Rig rig;
  rig.wm.stacked.push_back(win(0x1, "Zemora", kSelf));
  // These put the editor 31st below the active window, one beyond the limit.
  for (int i = 0; i < 30; ++i) rig.wm.stacked.push_back(win(0x100 + i, "ours", kSelf));
  rig.wm.stacked.push_back(win(0x999, "Editor", 5));
  rig.wm.active_id = 0x1;
  EXPECT_FALSE(*find_target_window(rig.env()));
  // Taking out one of ours moves the editor up to 30th place, which the walk still reaches.
  rig.wm.stacked.erase(rig.wm.stacked.begin() + 1);
  EXPECT_EQ((*find_target_window(rig.env()))->id, 0x999u);
}

TEST(WindowCommands, KindsByTitleAndTerminalsByClass) {
  // The kinds do not exclude each other: Gmail in Chrome is both email and browser. Part of a word
  // is enough in a title, as "Search" shows. The terminal rows with a class have titles that give
  // no hint, so the class decides, in upper or lower case; "bash" is recognised by its title with
  // an empty class.
  struct Case {
    DesktopWindow w;
    bool terminal, email, editor, browser;
  } cases[] = {
      {win(1, "Inbox - Gmail - Google Chrome", 1), false, true, false, true},
      {win(1, "Search results", 1), false, false, false, true},  // "arc"
      {win(1, "Visual Studio Code", 1), false, false, true, false},
      {win(1, "user@host: ~/src", 1, "Gnome-terminal"), true, false, false, false},
      {win(1, "user@host: ~", 1, "XTerm"), true, false, false, false},
      {win(1, "user@host: ~", 1, "konsole"), true, false, false, false},
      {win(1, "bash", 1), true, false, false, false},
      {win(1, "Document", 1, "libreoffice"), false, false, false, false},
  };
  for (const auto& c : cases) {
    auto k = window_kinds(c.w);
    EXPECT_EQ(k.terminal, c.terminal) << c.w.title;
    EXPECT_EQ(k.email, c.email) << c.w.title;
    EXPECT_EQ(k.editor, c.editor) << c.w.title;
    EXPECT_EQ(k.browser, c.browser) << c.w.title;
  }
}

TEST(WindowCommands, EachCommandPicksItsWindow) {
  // Our window will be the active one, so a command without a target takes 0x20, the first below
  // it that is not ours. "Desktop files" is there to tell a title match from the special word
  // "desktop".
  const std::vector<DesktopWindow> desk = {win(0x10, "Zemora", kSelf), win(0x20, "Notes - Text Editor", 5),
                                           win(0x30, "Mozilla Firefox", 6), win(0x40, "Desktop files", 7)};
  // A target that matches nothing makes focus and close fail without a request, while minimize
  // takes the target window instead. Lower-case "desktop" goes to show_desktop, which adds nothing
  // to requests.
  struct Case {
    const char* name;
    std::function<Status(const WindowEnv&)> run;
    std::vector<std::string> requests;
    const char* error = nullptr;
  } cases[] = {
      {"focus: trimmed, any case, topmost match",
       [](const WindowEnv& e) { return focus_window(e, "  FIREFOX "); }, {"activate 0x30"}},
      {"focus: empty target",
       [](const WindowEnv& e) { return focus_window(e, ""); }, {}, "Window matching '' not found"},
      {"focus: no match",
       [](const WindowEnv& e) { return focus_window(e, "chrome"); }, {}, "Window matching 'chrome' not found"},
      {"close without target: the target window",
       [](const WindowEnv& e) { return close_window(e, std::nullopt); }, {"close 0x20"}},
      {"close by title",
       [](const WindowEnv& e) { return close_window(e, std::string("firefox")); }, {"close 0x30"}},
      {"close with a target matching nothing closes nothing",
       [](const WindowEnv& e) { return close_window(e, std::string("Spreadsheet")); }, {},
       "Window matching 'Spreadsheet' not found"},
      {"minimize desktop shows the desktop",
       [](const WindowEnv& e) { return minimize_window(e, std::string("desktop")); }, {}},
      {"minimize Desktop (capital) is a title",
       [](const WindowEnv& e) { return minimize_window(e, std::string("Desktop")); }, {"minimize 0x40"}},
      {"minimize a target matching nothing: the target window",
       [](const WindowEnv& e) { return minimize_window(e, std::string("nothing")); }, {"minimize 0x20"}},
      {"maximize without target",
       [](const WindowEnv& e) { return maximize_window(e, std::nullopt); }, {"maximize 0x20"}},
      {"maximize by title",
       [](const WindowEnv& e) { return maximize_window(e, std::string("Mozilla")); }, {"maximize 0x30"}},
  };
  for (auto& c : cases) {
    Rig rig;
    rig.wm.stacked = desk;
    rig.wm.active_id = 0x10;
    Status s = c.run(rig.env());
    EXPECT_EQ(rig.wm.requests, c.requests) << c.name;
    if (c.error) {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.message(), c.error) << c.name;
    } else {
      EXPECT_TRUE(s) << c.name << ": " << (s ? "" : s.message());
    }
  }
}

TEST(WindowCommands, NothingToActOn) {
  Rig rig;
  rig.wm.stacked = {win(0x10, "Zemora", kSelf)};
  EXPECT_EQ(close_window(rig.env(), std::nullopt).message(), "No target window found to close");
  EXPECT_EQ(minimize_window(rig.env(), std::nullopt).message(), "No window found to minimize");
  // Our window is now the active one as well, and it is still not taken as a target.
  rig.wm.active_id = 0x10;
  EXPECT_EQ(maximize_window(rig.env(), std::string("nothing")).message(), "No window found to maximize");
}

TEST(WindowCommands, CloseByProgramName) {
  Rig rig;
  rig.wm.stacked = {win(0x10, "Zemora", kSelf)};
  rig.processes_found = 1;
  EXPECT_TRUE(close_window(rig.env(), std::string(" gedit.exe ")));
  EXPECT_TRUE(close_window(rig.env(), std::string("Notepad.EXE")));
  // The target is trimmed and a lower-case ".exe" is dropped, while ".EXE" stays, so the ending is
  // matched by case.
  EXPECT_EQ(rig.ended_names, (std::vector<std::string>{"gedit", "Notepad.EXE"}));
  // A path is no program name: nothing is asked to end.
  rig.ended_names.clear();
  // processes_found is still 1, so the failure can come only from the name itself.
  EXPECT_FALSE(close_window(rig.env(), std::string("../bin/sh")));
  EXPECT_TRUE(rig.ended_names.empty());
}

TEST(WindowCommands, EndsOnlyTheExactlyNamedProcessesOfThisUser) {
  test::TempDir dir;
  // A program of its own name, so nothing else on the machine matches.
  const fs::path prog = dir / "zemclosetest";
  // Linux takes a process's short name from the program file and cuts it to 15 characters. The two
  // names here have 12 and 13, so they stay whole and distinct.
  fs::copy_file("/bin/sleep", prog);
  const fs::path other = dir / "zemclosetest2";
  fs::copy_file("/bin/sleep", other);
  auto start = [](const fs::path& p) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(p.c_str(), p.c_str(), "30", static_cast<char*>(nullptr));
      // Reached only if exec failed. _exit ends the child at once, so that it does not go on as a
      // second copy of the test program or run its exit handlers.
      _exit(127);
    }
    return pid;
  };
  pid_t target = start(prog);
  pid_t bystander = start(other);
  // Until its exec has run, a child still carries the test program's name and could not be found
  // by its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  EXPECT_EQ(end_user_processes_named("/proc", "zemclosetes"), 0u);  // no prefix match
  // The bystander's name begins with this one, so a count of 1 shows that whole names are
  // compared.
  EXPECT_EQ(end_user_processes_named("/proc", "zemclosetest"), 1u);
  int status = 0;
  ASSERT_EQ(waitpid(target, &status, 0), target);
  // A sleep that ran its full 30 seconds would exit normally; the signal shows that the process
  // was told to end.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(waitpid(bystander, &status, WNOHANG), 0);  // still running
  // Protected names are never touched.
  EXPECT_EQ(end_user_processes_named("/proc", "systemd"), 0u);
  // Ended and waited for here, so the bystander neither runs on nor stays behind as a zombie.
  kill(bystander, SIGKILL);
  waitpid(bystander, &status, 0);
}

}  // namespace
}  // namespace window_commands_test
