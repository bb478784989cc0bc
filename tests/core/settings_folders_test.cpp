/*
 * Checks how settings are looked up, where the application's folders lie, how private folders are
 * guarded and how files are replaced atomically. Environment variables come in through fixed_env,
 * so the results do not depend on the user's own, and file tests work inside a TempDir. Many
 * checks compare the exact system error text or count the folder's entries, which shows a
 * temporary file left behind.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/settings.hpp"
#include "support/test_env.hpp"

namespace zem {
namespace settings_folders_test {
namespace {

namespace fs = std::filesystem;

TEST(Settings, EnvironmentOverFileOverDefault) {
  JsonMap file = {{"bridge_port", 7001}, {"base_url", "http://file"}, {"flag_on", true},
                  {"origins", {"a", "b"}}, {"wrong_type", "x"}};
  // A key is looked up in the environment as ZEMORA_ plus its upper-case form, so base_url is
  // overridden by ZEMORA_BASE_URL.
  Settings s = Settings::from(file, fixed_env({{"ZEMORA_BASE_URL", "http://env"},
                                               {"ZEMORA_LIST_ME", " x , y ,,z"},
                                               {"ZEMORA_FLAG_ON", "0"}}));
  EXPECT_EQ(s.text("base_url", "http://default"), "http://env");
  EXPECT_EQ(s.integer("bridge_port", 1), 7001);
  EXPECT_EQ(s.integer("missing", 42), 42);
  // The file holds the text "x" under this key; a value of the wrong type counts as missing and
  // gives the default.
  EXPECT_EQ(s.integer("wrong_type", 9), 9);
  // "0" in the environment switches the flag off although both the file and the default say true.
  EXPECT_FALSE(s.flag("flag_on", true));
  EXPECT_EQ(s.list("origins", {}), (std::vector<std::string>{"a", "b"}));
  // A list from the environment is split at commas, trimmed, and loses its empty items: " x , y
  // ,,z" gives three.
  EXPECT_EQ(s.list("list_me", {}), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_FALSE(s.text_opt("client_secret"));
  EXPECT_EQ(Settings::env_name("bridge-allowed.origins"), "ZEMORA_BRIDGE_ALLOWED_ORIGINS");
}

TEST(Settings, ABrokenFileIsReportedAndIgnored) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", "{ not json");
  // Loading does not fail on bad JSON: lookups fall back to their defaults and the problem is kept
  // as a warning.
  Settings s = Settings::load(dir / "settings.json", fixed_env({}));
  EXPECT_EQ(s.text("k", "d"), "d");
  ASSERT_EQ(s.warnings().size(), 1u);
  EXPECT_NE(s.warnings()[0].find("ignored"), std::string::npos);
  // A file that does not exist is a normal state and gives no warning.
  EXPECT_TRUE(Settings::load(dir / "absent.json", fixed_env({})).warnings().empty());
}

TEST(Folders, FollowXdgWithHomeFallbacks) {
  Folders f = Folders::from_env(fixed_env({{"HOME", "/h"}}));
  EXPECT_EQ(f.roaming, fs::path("/h/.config/com.zemora.desktop"));
  EXPECT_EQ(f.local, fs::path("/h/.local/share/com.zemora.desktop"));
  EXPECT_EQ(f.videos, fs::path("/h/Videos"));
  EXPECT_EQ(f.temp_root, fs::path("/h/.cache/com.zemora.desktop/tmp"));

  Folders g = Folders::from_env(fixed_env({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"},
                                           {"XDG_DATA_HOME", "relative/ignored"},
                                           {"XDG_RUNTIME_DIR", "/run/user/5"}}));
  EXPECT_EQ(g.roaming, fs::path("/c/com.zemora.desktop"));
  // XDG_DATA_HOME is a relative path here, so it is ignored and the fallback under HOME applies.
  EXPECT_EQ(g.local, fs::path("/h/.local/share/com.zemora.desktop"));
  // With a runtime folder set, the temporary root moves there from the cache folder.
  EXPECT_EQ(g.temp_root, fs::path("/run/user/5/zemora"));
}

TEST(Folders, VideosFromUserDirs) {
  test::TempDir dir;
  test::write_file(dir / "cfg/user-dirs.dirs", "# x\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  Folders f = Folders::from_env(
      fixed_env({{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}}));
  // The file is found through XDG_CONFIG_HOME, and $HOME inside it stands for the HOME passed in,
  // not that of the test process.
  EXPECT_EQ(f.videos, dir / "Filme");
}

TEST(Folders, PrivateTempRootIsCreatedPrivateAndLinksAreRefused) {
  test::TempDir dir;
  fs::path root = dir / "run/zemora";
  ASSERT_TRUE(ensure_private_dir(root));
  struct stat st;
  // lstat does not follow links, so the mode read is that of the entry itself.
  ASSERT_EQ(::lstat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Widens the mode from 0700 to 0744.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(ensure_private_dir(root));  // a widened mode is narrowed again
  ASSERT_EQ(::lstat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  // Refused although the link leads to a real folder: the path itself must be one.
  auto linked = ensure_private_dir(dir / "link");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.message().find("is not a folder"), std::string::npos);
  test::write_file(dir / "file", "x");
  EXPECT_FALSE(ensure_private_dir(dir / "file"));
}

TEST(AtomicFile, ReplacesContentKeepsModeAndLeavesNoTemporaries) {
  test::TempDir dir;
  fs::path target = dir / "data.txt";
  ASSERT_TRUE(write_file_atomic(target, "one"));
  EXPECT_EQ(test::read_file(target), "one");
  ::chmod(target.c_str(), 0640);
  // The replacement takes over the 0640 set by hand above, so a rewrite does not change who may
  // read the file.
  ASSERT_TRUE(write_file_atomic(target, "two"));
  EXPECT_EQ(test::read_file(target), "two");
  struct stat st;
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_TRUE(write_private_file_atomic(dir / "secret.json", "{}"));
  ::stat((dir / "secret.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
  // data.txt and secret.json; a forgotten temporary would be a third entry.
  EXPECT_EQ(entries, 2);
}

TEST(AtomicFile, AFailedWriteLeavesTheOldContent) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  test::TempDir dir;
  fs::path target = dir / "data.txt";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  // Without write permission on the folder no new entry can be made in it, so the write fails with
  // EACCES (13) while data.txt stays readable.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = write_file_atomic(target, "new");
  // Restored before the checks, because a failing ASSERT returns at once and would leave the
  // folder read-only.
  fs::permissions(dir.path(), fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("(os error 13)"), std::string::npos) << r.message();
  EXPECT_EQ(test::read_file(target), "old");
}

TEST(AtomicFile, AFailedRenameLeavesNoTemporary) {
  test::TempDir dir;
  // A file cannot be renamed over a folder, so the write fails at its last step, when the
  // temporary already exists.
  fs::create_directories(dir / "target/child");
  auto r = write_file_atomic(dir / "target", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("(os error"), std::string::npos);
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
  // Only the "target" folder is left, so the temporary was removed after the failure.
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(fs::is_directory(dir / "target/child"));
}

TEST(AtomicFile, KeepExistingPublishesOnceAndNeverReplaces) {
  test::TempDir dir;
  fs::path target = dir / "key";
  const AtomicWriteOptions once{0600, /*keep_existing=*/true};
  ASSERT_TRUE(write_file_atomic(target, "first", once));
  // With keep_existing the first writer wins: a second write gets EEXIST (17) and changes neither
  // the content nor the mode.
  auto second = write_file_atomic(target, "second", once);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.message(), "File exists (os error 17)");
  EXPECT_EQ(test::read_file(target), "first");
  struct stat st;
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, MissingFolderIsAnError) {
  test::TempDir dir;
  // Parent folders are not created on the way; the caller has to make them first.
  auto r = write_file_atomic(dir / "no/such/file", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace settings_folders_test
}  // namespace zem

namespace zem {
namespace settings_folders_test {
namespace {

namespace fs = std::filesystem;

// The temporary name must fit wherever the target's name does.
TEST(AtomicFile, NamesUpToTheFileSystemLimitAreWritten) {
  test::TempDir dir;
  // Names go up to 255 bytes, the usual limit on Linux, where a temporary name built by
  // lengthening the target's would no longer fit. Each name is written twice to cover both
  // creating and replacing.
  for (std::size_t length : {1u, 200u, 232u, 233u, 254u, 255u}) {
    const fs::path target = dir / std::string(length, 'n');
    ASSERT_TRUE(write_file_atomic(target, "one")) << length;
    auto second = write_file_atomic(target, "two");
    EXPECT_TRUE(second) << length << ": " << (second ? "" : second.message());
    EXPECT_EQ(test::read_file(target), "two") << length;
  }
  EXPECT_EQ(write_file_atomic(dir / std::string(256, 'n'), "x").message(), "File name too long (os error 36)");
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++entries;
    EXPECT_EQ(e.path().filename().native().find(".tmp"), std::string::npos) << e.path();
  }
  // One file for each of the six lengths; the refused name of 256 bytes left nothing.
  EXPECT_EQ(entries, 6u);
}

// Per-run folders in the private root are made there and nowhere else: an
// entry planted under the run's name is refused, never followed.
TEST(Folders, PerRunFoldersRefuseWhatIsPlantedUnderTheirName) {
  test::TempDir dir;
  // Resolved first, so that a link higher up in the temporary path cannot cause a refusal.
  const fs::path root = fs::canonical(dir.path()) / "root";
  ASSERT_TRUE(ensure_private_dir(root));
  const fs::path elsewhere = fs::canonical(dir.path()) / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root / "linked");
  // Points to nothing, so a check that follows links would take the name for free.
  fs::create_symlink(elsewhere / "missing", root / "dangling");
  test::write_file(root / "file", "x");

  auto made = ensure_private_run_folder(root, "fresh");
  ASSERT_TRUE(made) << made.message();
  EXPECT_EQ(*made, root / "fresh");
  struct stat st;
  ASSERT_EQ(::lstat(made->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The run's own folder is found again (inputs first, the render after).
  EXPECT_TRUE(ensure_private_run_folder(root, "fresh"));

  for (const char* planted : {"linked", "dangling", "file"}) {
    auto refused = ensure_private_run_folder(root, planted);
    ASSERT_FALSE(refused) << planted;
    EXPECT_EQ(refused.message(), (root / planted).string() + " is not a private folder of this user");
  }
  // Shows that neither link was followed: nothing was made inside its target, nor at the missing
  // path.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(elsewhere / "missing"));
  // A run name must be a single path component, so names that are empty, climb up or contain a
  // slash get EINVAL (22).
  for (const char* bad : {"", ".", "..", "a/b"})
    EXPECT_EQ(ensure_private_run_folder(root, bad).message(), "Invalid argument (os error 22)") << bad;
  // The root itself must not be a link either.
  fs::create_directory_symlink(root, fs::canonical(dir.path()) / "root-link");
  EXPECT_EQ(ensure_private_run_folder(fs::canonical(dir.path()) / "root-link", "x").message(),
            "Not a directory (os error 20)");
}

}  // namespace
}  // namespace settings_folders_test
}  // namespace zem
