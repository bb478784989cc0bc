/*
 * Checks how the folder that confines file commands is set, read, cleared and kept per window. The
 * fixture makes "app" the active root and "outside" a sibling beyond it, so a write to either
 * shows whether the guard admits it. Commands run in-process through the harness, optionally under
 * a window label, and their answers are compared with the state they leave behind. The home folder
 * test starts the command-line program instead, because it needs an environment of its own.
 */
#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "guard/workspace_guard.hpp"
#include "shell/window_events.hpp"

namespace zem::test {
namespace active_workspace_test {
using namespace zem::guard;
namespace {

namespace fs = std::filesystem;

using ActiveWorkspace = WorkspaceTest;

TEST_F(ActiveWorkspace, SetCreatesMissingFoldersAndStoresTheCanonicalPath) {
  // The ".." is folded away before the path is stored. The comparison relies on top_ being
  // canonical already, or a linked temporary folder would give a different text.
  Answer set = h_.call("set_active_workspace_path", {{"path", top_.native() + "/new/deep/../deep"}});
  ASSERT_TRUE(set.ok) << set;
  EXPECT_EQ(set.value, (top_ / "new/deep").native());
  EXPECT_TRUE(fs::is_directory(top_ / "new/deep"));
  EXPECT_EQ(h_.call("get_active_workspace_path").value, (top_ / "new/deep").native());

  // A link to a folder is stored resolved.
  fs::create_symlink(app(), top_ / "link");
  EXPECT_EQ(h_.call("set_active_workspace_path", {{"path", (top_ / "link").native()}}).value,
            app().native());
}

TEST_F(ActiveWorkspace, ZemraFolderStandsForItsParent) {
  // The folder name is matched without regard to case: ".ZEMRA" here and ".zemra/" below both give
  // the parent.
  fs::create_directories(app() / ".ZEMRA");
  EXPECT_EQ(h_.call("set_active_workspace_path", {{"path", in_app(".ZEMRA")}}).value,
            app().native());
  // Also when it does not exist yet.
  EXPECT_EQ(h_.call("set_active_workspace_path", {{"path", (outside() / ".zemra/").native()}}).value,
            outside().native());
  // Missing workspace folders are normally created, but here only the parent is wanted, so nothing
  // may appear on disk.
  EXPECT_FALSE(fs::exists(outside() / ".zemra"));
}

TEST_F(ActiveWorkspace, RefusalsKeepThePreviousRoot) {
  test::write_file(app() / "file.txt", "x");
  EXPECT_EQ(h_.error_of("set_active_workspace_path", {{"path", in_app("file.txt")}}),
            "Active workspace must be an existing folder: " + in_app("file.txt"));
  // An empty path is refused like any other non-folder and leaves nothing after the colon.
  EXPECT_EQ(h_.error_of("set_active_workspace_path", {{"path", ""}}),
            "Active workspace must be an existing folder: ");
  // A folder cannot be created below a regular file, so the failed creation ends in the same
  // refusal.
  EXPECT_EQ(h_.error_of("set_active_workspace_path", {{"path", in_app("file.txt/sub")}}),
            "Active workspace must be an existing folder: " + in_app("file.txt/sub"));
  // Still the root from SetUp, after three refused calls.
  EXPECT_EQ(h_.call("get_active_workspace_path").value, app().native());
  // A missing key fails while the arguments are read, so the text differs from that of a bad
  // folder.
  EXPECT_EQ(h_.error_of("set_active_workspace_path", Json::object()),
            "invalid args `path` for command `set_active_workspace_path`: command "
            "set_active_workspace_path missing required key path");
}

TEST_F(ActiveWorkspace, ClearLeavesTheExtraFoldersAdmitting) {
  // Set before the clear, to show that clearing drops the root alone and not this list.
  ASSERT_TRUE(h_.call("set_workspace_folders", {{"paths", {outside().native()}}}).ok);
  Answer cleared = h_.call("clear_active_workspace_path");
  ASSERT_TRUE(cleared.ok);
  EXPECT_TRUE(cleared.value.is_null());
  EXPECT_TRUE(h_.call("get_active_workspace_path").value.is_null());
  // Asks the guard directly: the file need not exist, and with no root left only the extra folder
  // can admit it.
  EXPECT_TRUE(guard_workspace_path(h_.workspace(), (outside() / "x").native(), "write file"));
  // This path lay inside the root until the clear; with no root the message says "none" in its
  // place.
  EXPECT_EQ(h_.error_of("write_file", {{"path", in_app("x")}, {"content", ""}}),
            "Blocked write file: " + in_app("x") + " is outside active workspace none");
}

TEST_F(ActiveWorkspace, FolderListIsReplacedWhole) {
  test::write_file(app() / "file.txt", "x");
  // One list with each special case: a duplicate, a regular file, a folder whose parent is meant,
  // and a folder that does not exist yet.
  ASSERT_TRUE(h_.call("set_workspace_folders",
                      {{"paths",
                        {outside().native(), outside().native(), in_app("file.txt"),
                         (top_ / "made/.Zemra").native(), (top_ / "fresh").native()}}})
                  .ok);
  // The file is dropped without failing the call, the duplicate stays, ".Zemra" becomes its parent
  // "made", and the order is that of the request.
  EXPECT_EQ(h_.workspace().folders(),
            (std::vector<fs::path>{outside(), outside(), top_ / "made", top_ / "fresh"}));
  EXPECT_TRUE(fs::is_directory(top_ / "fresh"));
  // An empty list is a valid replacement and removes the former entries.
  ASSERT_TRUE(h_.call("set_workspace_folders", {{"paths", Json::array()}}).ok);
  EXPECT_TRUE(h_.workspace().folders().empty());
  EXPECT_EQ(h_.error_of("set_workspace_folders", {{"paths", "x"}}),
            "invalid args `paths` for command `set_workspace_folders`: invalid type: string "
            "\"x\", expected a sequence");
}

// Each further main window ("zemora-" and a time) works in a folder of its
// own: its calls are guarded by its folder, the first window's by its own,
// and a closed window's folder goes with it.
TEST_F(ActiveWorkspace, AFurtherMainWindowHasAFolderOfItsOwn) {
  // The label form matters: the table below shows that "zemora-" labels get their own folder while
  // another label shares the first window's.
  const std::string second = "zemora-1712345678901";
  // A new window starts with no folder, whatever the first one has open.
  EXPECT_TRUE(h_.call("get_active_workspace_path", Json::object(), second).value.is_null());
  ASSERT_TRUE(h_.call("set_active_workspace_path", {{"path", outside().native()}}, second).ok);

  // No window stands for a call without a calling webview, which is guarded by the first window's
  // folder.
  struct Case {
    std::optional<std::string> window;
    std::filesystem::path file;
    bool admitted;
  };
  // "zemora-2" was never given a folder, so it is refused even where the second window may write.
  // The popup is no main window and follows the first window's folder.
  for (const Case& c : std::vector<Case>{{std::nullopt, app() / "a.txt", true},
                                        {"main", app() / "a.txt", true},
                                        {"main", outside() / "b.txt", false},
                                        {second, outside() / "b.txt", true},
                                        {second, app() / "a.txt", false},
                                        {"zemora-2", outside() / "b.txt", false},
                                        {"elvy-companion-popup", app() / "a.txt", true}}) {
    Answer wrote = h_.call("write_file", {{"path", c.file.native()}, {"content", "x"}}, c.window);
    EXPECT_EQ(wrote.ok, c.admitted) << c.window.value_or("(none)") << " " << c.file << ": " << wrote;
    // Makes sure the guard refused the write, not some other error.
    if (!c.admitted) EXPECT_EQ(wrote.error.rfind("Blocked write file", 0), 0u) << wrote;
  }
  EXPECT_EQ(h_.call("get_active_workspace_path", Json::object(), "main").value, app().native());
  EXPECT_EQ(h_.call("get_active_workspace_path", Json::object(), second).value, outside().native());
  // The second window's set call must not have replaced the shared root.
  EXPECT_EQ(h_.workspace().root(), app());

  // Closed: a window that later bears the label starts afresh.
  shell::handle_window_event(std::shared_ptr<ipc::AppHandle>(&h_.app(), [](ipc::AppHandle*) {}), second,
                             {shell::WindowEvent::Kind::Destroyed, false});
  EXPECT_TRUE(h_.call("get_active_workspace_path", Json::object(), second).value.is_null());
  // Closing the second window leaves the first window's folder alone.
  EXPECT_EQ(h_.call("get_active_workspace_path").value, app().native());
}

TEST_F(ActiveWorkspace, FileAccessSwitchOnlyStoresTheValue) {
  EXPECT_EQ(h_.call("get_file_access_enabled").value, true);
  // The setter answers with the value it stored.
  EXPECT_EQ(h_.call("set_file_access_enabled", {{"enabled", false}}).value, false);
  EXPECT_EQ(h_.call("get_file_access_enabled").value, false);
  // No file command looks at it.
  EXPECT_TRUE(h_.call("write_file", {{"path", in_app("a.txt")}, {"content", "x"}}).ok);
  EXPECT_EQ(h_.call("read_file", {{"path", in_app("a.txt")}}).value, "x");
  EXPECT_EQ(h_.call("set_file_access_enabled", {{"enabled", true}}).value, true);
}

TEST(HomeFolder, ComesFromHomeThroughTheHarness) {
  TempDir tmp;
  auto env = isolated_env(tmp.path());
  auto run = run_program({cli_path().native(), "invoke", "get_home_dir", "{}"}, env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Compares the whole output, so the program must print one JSON line and nothing else.
  EXPECT_EQ(run.out, "{\"ok\":true,\"value\":" + json_quote(env["HOME"]) + "}\n");
  // Without HOME the password database answers.
  env.erase("HOME");
  run = run_program({cli_path().native(), "invoke", "get_home_dir", "{}"}, env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The account's home differs between machines, so this asks only for an absolute path.
  EXPECT_NE(run.out.find("\"ok\":true,\"value\":\"/"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace active_workspace_test
}  // namespace zem::test
