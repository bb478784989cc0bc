// creator_videos_dir through the harness: the folder reels are saved in
// follows the user's user-dirs.dirs the way the desktop's own file manager
// does, and falls back to ~/Videos.
#include <gtest/gtest.h>

#include "media/media_fixture.hpp"

namespace zem {
namespace videos_dir_test {
namespace {

namespace fs = std::filesystem;

TEST(CreatorVideosDir, FollowsUserDirsElseVideosInHome) {
  struct Case {
    const char* what;
    const char* user_dirs;  // nullptr: no user-dirs.dirs at all
    std::string expected;   // below the test home unless absolute
  } cases[] = {
      {"no user-dirs.dirs", nullptr, "Videos/Zemora"},
      {"a folder under $HOME", "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "Filme/Zemora"},
      {"an absolute folder", "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"/srv/clips\"\n", "/srv/clips/Zemora"},
      {"a relative value is not a folder", "XDG_VIDEOS_DIR=\"clips\"\n", "Videos/Zemora"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto env = test::isolated_env(dir.path());
    const fs::path home = env.at("HOME");
    if (c.user_dirs) test::write_file(fs::path(env.at("XDG_CONFIG_HOME")) / "user-dirs.dirs", c.user_dirs);
    auto out = test::run_program({test::cli_path().string(), "invoke", "creator_videos_dir", "{}"}, env);
    ASSERT_EQ(out.exit_code, 0) << c.what << ": " << out.err;
    const fs::path expected = c.expected.front() == '/' ? fs::path(c.expected) : home / c.expected;
    const Json answer = {{"ok", true}, {"value", expected.string()}};
    EXPECT_EQ(out.out, answer.dump() + "\n") << c.what;
  }
}

}  // namespace
}  // namespace videos_dir_test
}  // namespace zem
