/*
 * Checks that paths handed to file and run actions are resolved to where they really lead before
 * they are compared with the active workspace. The pure text helpers are tested first, without
 * touching the disk. The fixture tests then build a small tree with links and missing names, set
 * the root or extra folders in a shared state object, and compare the returned path or the exact
 * refusal message. Later tests cover entries that are renamed or removed as links, the choice of a
 * run folder, system folders refused as command roots, and parents opened without passing through
 * links.
 */
#include "guard/workspace_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/full_control.hpp"
#include "support/test_env.hpp"

namespace zem {
namespace workspace_guard_test {
using namespace zem::guard;
namespace {

namespace fs = std::filesystem;
using test::FullControl;
using test::TempDir;

// A temporary tree: <top>/app (the workspace root), <top>/app2 (a sibling)
// and <top>/outside, all canonical.
class GuardTest : public ::testing::Test {
 protected:
  // The top folder is made canonical first because the expected paths are built from it and
  // compared with resolved ones. If the temporary folder were itself reached through a link, the
  // two spellings would differ. The app() and outside() helpers read top_, so it has to be set
  // before they are called.
  void SetUp() override {
    top_ = fs::canonical(tmp_.path());
    fs::create_directories(app() / "src");
    fs::create_directories(top_ / "app2");
    fs::create_directories(outside());
    test::write_file(app() / "src/main.rs", "fn main() {}\n");
    state_.set_root(app());
  }
  fs::path app() const { return top_ / "app"; }
  fs::path outside() const { return top_ / "outside"; }
  std::string text(const fs::path& p) const { return p.native(); }

  TempDir tmp_;
  fs::path top_;
  guard::ActiveWorkspaceState state_;
  // Keeps full control off for the length of a test. Tests that need it on create a second object
  // in a narrower scope and rely on the off state being back once that scope ends.
  FullControl control_{false};
};

// Folding works on the text alone. In "a/../../x" the first ".." cancels "a" and the second has
// nothing left to cancel, so it stays and gives "../x". An absolute path drops such a leftover
// instead: "/a/../.." ends at "/". A relative path that cancels out completely becomes ".", while
// empty input stays empty.
TEST(PathFolding, LexicalTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},          {"/", "/"},         {"//", "/"},       {"/a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"}, {"/a/../..", "/"}, {"/..", "/"},     {"a/..", "."},
      {"a/../../x", "../x"}, {"../../x", "../../x"}, {"./a", "a"},
      {"/w/ws/nonexist/../../x", "/w/x"},
  };
  // The raw text is compared because equality of two path objects goes by components and would
  // accept "/a//b" for "/a/b".
  for (const auto& c : cases) EXPECT_EQ(normalize_path_lexically(c.in).native(), c.out) << c.in;
}

TEST(PathFolding, ContainmentByComponents) {
  EXPECT_TRUE(path_lies_under("/w/app", "/w/app"));
  EXPECT_TRUE(path_lies_under("/w/app/src", "/w/app"));
  EXPECT_TRUE(path_lies_under("/w/app/src", "/w/app/"));
  // "/w/app2" begins with the characters of "/w/app", but its second component is "app2", so a
  // plain prefix test would wrongly accept it.
  EXPECT_FALSE(path_lies_under("/w/app2", "/w/app"));
  EXPECT_FALSE(path_lies_under("/w/App", "/w/app"));
  EXPECT_FALSE(path_lies_under("/w", "/w/app"));
  // A relative path does not lie under an absolute one, even when the names match.
  EXPECT_FALSE(path_lies_under("w/app", "/w/app"));
  EXPECT_TRUE(path_lies_under("/anything", "/"));
}

TEST_F(GuardTest, ResolvesExistingAndNewPaths) {
  EXPECT_EQ(*resolve_guarded_path(text(app() / "src/../src/main.rs")), app() / "src/main.rs");
  // New names are appended as spelled to the canonical ancestor.
  EXPECT_EQ(*resolve_guarded_path(text(app() / "new/deeper/File.TXT")),
            app() / "new/deeper/File.TXT");
  // The doubled slash and the trailing slash both disappear, although "new" does not exist and so
  // cannot be canonicalized itself.
  EXPECT_EQ(*resolve_guarded_path(text(app()) + "//new/"), app() / "new");

  // The parent of this relative name does not exist, so there is nothing to resolve against. The
  // message quotes the input as given, not an absolute form of it.
  auto none = resolve_guarded_path("no-such-folder-here/x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "Unable to resolve path parent: no-such-folder-here/x");
  auto empty = resolve_guarded_path("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.message(), "Unable to resolve path parent: ");
}

TEST_F(GuardTest, DanglingLinksAreJudgedByWhereTheyPoint) {
  // The target does not exist yet, so a write through "l" would create a file outside the
  // workspace. The result therefore has to be the target and not the link's own path.
  fs::create_symlink(outside() / "new", app() / "l");
  EXPECT_EQ(*resolve_guarded_path(text(app() / "l")), outside() / "new");
  EXPECT_EQ(*resolve_guarded_path(text(app() / "l/child")), outside() / "new/child");
  // A relative link target counts from the link's folder; chains are followed.
  fs::create_symlink("../outside/chain", app() / "rel");
  // Two links in a row: "hop" leads to "l", which leads to the missing name outside.
  fs::create_symlink("l", app() / "hop");
  EXPECT_EQ(*resolve_guarded_path(text(app() / "rel")), outside() / "chain");
  EXPECT_EQ(*resolve_guarded_path(text(app() / "hop")), outside() / "new");
  // A link to itself must end in an error and not in endless following. The message carries the
  // whole requested path, including the "x" after the loop.
  fs::create_symlink("loop", app() / "loop");
  auto loop = resolve_guarded_path(text(app() / "loop/x"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.message(), "Unable to resolve path " + text(app() / "loop/x") +
                                ": Too many levels of symbolic links (os error 40)");
}

TEST_F(GuardTest, RefusalsNameTheResolvedPathAndTheStoredRoot) {
  // Neither "a" nor "b.txt" exists, so the refusal cannot depend on the target being there. The
  // third argument is put into the message as the name of the action.
  auto outside_new = guard_workspace_path(state_, text(outside() / "a/b.txt"), "write file");
  ASSERT_FALSE(outside_new);
  EXPECT_EQ(outside_new.message(), "Blocked write file: " + text(outside() / "a/b.txt") +
                                       " is outside active workspace " + text(app()));
  // Without a root and without extra folders nothing is inside, not even the folder that was the
  // root a moment ago.
  state_.set_root(std::nullopt);
  auto no_root = guard_workspace_path(state_, text(app()), "delete path");
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.message(),
            "Blocked delete path: " + text(app()) + " is outside active workspace none");
}

TEST_F(GuardTest, AdmitsTheRootItsInsideAndExtraFolders) {
  EXPECT_EQ(*guard_workspace_path(state_, text(app()), "x"), app());
  EXPECT_EQ(*guard_workspace_path(state_, text(app() / "n1/n2/f.txt"), "x"),
            app() / "n1/n2/f.txt");
  EXPECT_FALSE(guard_workspace_path(state_, text(top_ / "app2/x"), "x"));

  state_.set_root(std::nullopt);
  // Extra folders admit paths on their own, with no root set. The former root is not in the list,
  // so it is refused below.
  state_.set_folders({outside(), top_ / "app2"});
  EXPECT_TRUE(guard_workspace_path(state_, text(top_ / "app2/x"), "x"));
  EXPECT_TRUE(guard_workspace_path(state_, text(outside()), "x"));
  EXPECT_FALSE(guard_workspace_path(state_, text(app()), "x"));
}

TEST_F(GuardTest, ZemraRootStandsForItsParent) {
  fs::create_directories(app() / ".ZEMRA");
  // The file checked next lies beside this folder, not in it, so it passes only because the parent
  // is taken as the workspace. The refusal further down still prints the root as stored. The
  // capitals here and the small letters below show that case does not matter for this name.
  state_.set_root(app() / ".ZEMRA");
  EXPECT_TRUE(guard_workspace_path(state_, text(app() / "src/main.rs"), "x"));
  auto refused = guard_workspace_path(state_, text(top_ / "app2"), "search files");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "Blocked search files: " + text(top_ / "app2") +
                                   " is outside active workspace " + text(app() / ".ZEMRA"));
  state_.set_root(std::nullopt);
  // This folder is never created, so the step up to the parent has to work from the name alone.
  state_.set_folders({top_ / "app2/.zemra"});
  EXPECT_TRUE(guard_workspace_path(state_, text(top_ / "app2/file"), "x"));
}

TEST_F(GuardTest, HostilePathsAreRefusedAndResolveWhereTheyLead) {
  fs::create_symlink(outside() / "new", app() / "dangling");
  fs::create_symlink(outside(), app() / "out");
  fs::create_directories(app() / "a");
  // Each row starts from a workspace or sibling spelling and ends outside the root. In the first,
  // ".." cancels "nonexist" and the next ".." cancels "app", which leaves "x" directly under the
  // top folder.
  struct Case {
    std::string text;
    fs::path leads_to;
  } cases[] = {
      {text(app()) + "/nonexist/../../x", top_ / "x"},
      {text(app()) + "/a/../../x", top_ / "x"},
      {text(app()) + "/..", top_},
      {text(top_) + "/app2", top_ / "app2"},
      {text(top_) + "/app2/new/", top_ / "app2/new"},
      {text(top_) + "//app2//x", top_ / "app2/x"},
      {text(app()) + "/dangling", outside() / "new"},
      {text(app()) + "/dangling/x", outside() / "new/x"},
      {text(app()) + "/out/secret", outside() / "secret"},
  };
  for (const auto& c : cases) {
    auto refused = guard_workspace_path(state_, c.text, "write file");
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.message(), "Blocked write file: " + text(c.leads_to) +
                                     " is outside active workspace " + text(app()))
        << c.text;
    // Full control lifts the refusal but does not change the resolved path. The object lives for
    // one pass of the loop, so the next row starts with refusals on again.
    FullControl on(true);
    EXPECT_EQ(*guard_workspace_path(state_, c.text, "write file"), c.leads_to) << c.text;
  }
  // The length 11 is passed because building the string from the literal alone would stop at the
  // zero byte and leave "/a", an existing folder inside the root that would be admitted.
  auto nul = guard_workspace_path(state_, text(app()) + std::string("/a\0/../../x", 11), "w");
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.message().find("Invalid argument (os error 22)"), std::string::npos);
}

TEST_F(GuardTest, FullControlStillNeedsAResolvablePath) {
  FullControl on(true);
  state_.set_root(std::nullopt);
  EXPECT_EQ(*guard_workspace_path(state_, text(outside() / "z"), "x"), outside() / "z");
  auto none = guard_workspace_path(state_, "nothing-here/at-all", "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "Unable to resolve path parent: nothing-here/at-all");
}

TEST_F(GuardTest, EntriesAreNamedWithoutFollowingTheirFinalLink) {
  fs::create_symlink(app() / "src", app() / "inner");
  // The link itself is returned and not "src", so deleting the entry removes the link and leaves
  // the folder it points to.
  EXPECT_EQ(*guard_workspace_entry(state_, text(app() / "inner"), "delete path"), app() / "inner");
  EXPECT_EQ(*guard_workspace_entry(state_, text(app() / "src/main.rs"), "x"),
            app() / "src/main.rs");
  // The workspace root itself is never an entry to act on.
  EXPECT_EQ(guard_workspace_entry(state_, text(app()), "delete path").message(),
            "Blocked delete path: " + text(app()) + " is the workspace root");
  // A link outside that points in is outside; a link inside that points out
  // is an entry inside: it is the link that is renamed or removed.
  fs::create_symlink(app() / "src", outside() / "in");
  auto from_outside = guard_workspace_entry(state_, text(outside() / "in"), "rename path");
  ASSERT_FALSE(from_outside);
  EXPECT_EQ(from_outside.message(), "Blocked rename path: " + text(outside() / "in") +
                                        " is outside active workspace " + text(app()));
  fs::create_symlink(outside(), app() / "out");
  EXPECT_EQ(*guard_workspace_entry(state_, text(app() / "out"), "delete path"), app() / "out");
}

TEST_F(GuardTest, RunFolderTable) {
  EXPECT_EQ(*resolve_run_folder(state_, "", "run command"), app());
  // Spaces, tabs and the no-break space count as blank, which gives the same result as an empty
  // folder.
  EXPECT_EQ(*resolve_run_folder(state_, " \t\u00a0", "run command"), app());
  // A relative folder is taken from the workspace root, not from the folder the test process runs
  // in.
  EXPECT_EQ(*resolve_run_folder(state_, "src", "run command"), app() / "src");
  EXPECT_EQ(*resolve_run_folder(state_, text(app() / "src"), "run command"), app() / "src");
  // A vanished folder falls back to the root.
  EXPECT_EQ(*resolve_run_folder(state_, "gone", "run command"), app());
  // This folder exists, so the fallback to the root does not apply and the request is refused.
  auto outside_folder = resolve_run_folder(state_, text(outside()), "run Codex CLI");
  ASSERT_FALSE(outside_folder);
  EXPECT_EQ(outside_folder.message(), "Blocked run Codex CLI: " + text(outside()) +
                                          " is outside active workspace " + text(app()));

  state_.set_root(std::nullopt);
  auto no_root = resolve_run_folder(state_, "src", "run Claude Code CLI");
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.message(), "Open a project folder before you run Claude Code CLI.");
  state_.set_folders({outside()});
  EXPECT_EQ(*resolve_run_folder(state_, text(outside()), "x"), outside());

  fs::path doomed = top_ / "doomed";
  fs::create_directories(doomed / "sub");
  state_.set_root(doomed);
  // The root is removed along with its subfolder, so there is nothing left to fall back to. The
  // message names the requested folder, not the root.
  fs::remove_all(doomed);
  auto gone = resolve_run_folder(state_, "sub", "run Gemini CLI");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(), "Working folder \"" + text(doomed / "sub") +
                                "\" does not exist any more. Open the project folder again, "
                                "then run Gemini CLI.");
}

TEST_F(GuardTest, CommandRootRefusesSystemFolders) {
  for (std::string folder : {"/", "/etc", "/usr", "/usr/bin", "/usr/share", "/proc/self",
                             "/var/lib", "/dev", "/sys", "/boot", "/sbin"}) {
    // Not every system has all of these folders, so missing ones are skipped.
    if (!fs::is_directory(folder)) continue;
    auto refused = guard_command_root(folder);
    ASSERT_FALSE(refused) << folder;
    // Only the start of the message is checked, since some of these folders can be links and may
    // be reported under another path.
    EXPECT_EQ(refused.message().rfind("Refusing to execute commands in protected path: ", 0), 0u)
        << refused.message();
    FullControl on(true);
    EXPECT_TRUE(guard_command_root(folder)) << folder;
  }
  // Exceptions to the list above: "/usr/local" passes although "/usr" is refused, and "/var"
  // passes although "/var/lib" is refused.
  for (std::string folder : {"/usr/local", "/usr/local/bin", "/var", "/tmp"}) {
    if (!fs::is_directory(folder)) continue;
    EXPECT_TRUE(guard_command_root(folder)) << folder;
  }
  EXPECT_EQ(*guard_command_root(text(app()) + "/src/.."), app());
  auto on_file = guard_command_root(text(app() / "src/main.rs"));
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.message(), "Command root is not a directory: " + text(app() / "src/main.rs"));
  EXPECT_EQ(guard_command_root("/no/such/dir").message(),
            "Command root is not a directory: /no/such/dir");
}

TEST_F(GuardTest, ProtectedFoldersCompareWholeNames) {
  // Folders whose names only begin like a protected one stay allowed.
  for (const char* name : {"etcetera", "usrlocal", "binaries"}) {
    fs::create_directories(app() / name);
    EXPECT_TRUE(guard_command_root(text(app() / name))) << name;
  }
}

TEST_F(GuardTest, ParentsOpenWithoutFollowingLinks) {
  // With true, the missing parents "x" and "y" are created on the way. The result carries the last
  // name separately, for use relative to the opened parent.
  auto made = open_parent_no_follow(app() / "x/y/z.txt", true);
  ASSERT_TRUE(made) << made.message();
  EXPECT_EQ(made->name, "z.txt");
  EXPECT_TRUE(fs::is_directory(app() / "x/y"));

  fs::create_symlink(outside(), app() / "out");
  // "out" leads to a real folder, yet it counts as "not a directory" because the link itself is
  // not followed.
  auto through_link = open_parent_no_follow(app() / "out/z.txt", true);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.message(), "Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(outside() / "z.txt"));
  // The root folder has no name within a parent, so it cannot be split and gives the busy error.
  EXPECT_EQ(open_parent_no_follow("/", false).message(), "Device or resource busy (os error 16)");

  ASSERT_TRUE(create_directories_no_follow(app() / "d1/d2"));
  // Repeating the call succeeds, because folders that already exist are accepted. A regular file
  // in the place of the last folder is not.
  EXPECT_TRUE(create_directories_no_follow(app() / "d1/d2"));
  EXPECT_FALSE(create_directories_no_follow(app() / "src/main.rs"));
  EXPECT_FALSE(create_directories_no_follow(app() / "out/new"));
  EXPECT_FALSE(fs::exists(outside() / "new"));
}

}  // namespace
}  // namespace workspace_guard_test
}  // namespace zem
