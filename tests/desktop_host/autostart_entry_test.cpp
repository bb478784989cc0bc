// The log-on entry as a desktop's launcher reads it back: GLib's key-file
// parser, its shell-style argument splitting, then the field codes.
#include <gtest/gtest.h>
#include <glib.h>

#include "platform/xdg/xdg_autostart.hpp"
#include "support/test_env.hpp"

namespace autostart_entry_test {
using namespace zem;
using namespace zem::test;

namespace {

// What a launcher runs for the entry's Exec line.
std::vector<std::string> launched_argv(const std::filesystem::path& entry) {
  // On a failure the test is marked as failed and the list stays empty, so the caller's comparison
  // fails as well.
  std::vector<std::string> argv;
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    g_key_file_free(file);
    return argv;
  }
  // This call undoes the key file's own backslash escapes. The string is a separate copy, so the
  // file can be freed straight away.
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  g_key_file_free(file);
  if (!exec) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return argv;
  }
  int argc = 0;
  gchar** parsed = nullptr;
  // The second layer, shell quoting, is undone here. The array is set only on success, so it is
  // freed only in the other branch.
  if (!g_shell_parse_argv(exec, &argc, &parsed, &error)) {
    ADD_FAILURE() << exec << ": " << error->message;
    g_error_free(error);
  } else {
    for (int i = 0; i < argc; ++i) {
      std::string arg = parsed[i];
      std::string expanded;
      for (std::size_t j = 0; j < arg.size(); ++j) {
        // The third layer: \"100%%u done\" becomes \"100%u done\", since the pair gives one
        // percent sign and the u that follows is ordinary text. An unescaped %u would vanish.
        if (arg[j] == '%') {
          if (j + 1 < arg.size() && arg[j + 1] == '%') expanded += '%';
          ++j;  // any other field code expands to nothing here
          continue;
        }
        expanded += arg[j];
      }
      argv.push_back(expanded);
    }
    g_strfreev(parsed);
  }
  g_free(exec);
  return argv;
}

}  // namespace

TEST(AutostartEntry, ExecLineGivesBackTheExactProgramPath) {
  // Most of these paths hold a character that one of the three layers treats as special, so a
  // missing escape changes the path that comes back.
  const char* paths[] = {
      "/opt/Zemora/zemora",
      "/home/ann/My Apps/zemora",
      "/home/ann/say \"hi\"/zemora",
      "/home/ann/$HOME/zemora",
      "/home/ann/`id`/zemora",
      "/home/ann/back\\slash/zemora",
      "/home/ann/100%u done/zemora",
      "/home/ann/'single'/zemora",
      "/home/ann/ünïcode/zemora",
  };
  for (const char* path : paths) {
    // A new directory for each path, so no entry from the round before can be read by mistake.
    TempDir dir;
    auto autostart = platform::xdg::make_xdg_autostart(dir.path(), path);
    ASSERT_TRUE(autostart->enable()) << path;
    EXPECT_EQ(autostart->is_enabled().value_or(false), true);
    EXPECT_EQ(launched_argv(dir.path() / "autostart" / "zemora.desktop"),
              (std::vector<std::string>{path, "--hidden"}))
        << path << "\n" << read_file(dir.path() / "autostart" / "zemora.desktop");
  }
  TempDir dir;
  auto broken = platform::xdg::make_xdg_autostart(dir.path(), "/home/ann/two\nlines/zemora");
  EXPECT_FALSE(broken->enable()) << "a line break would end the Exec line and start a new key";
  // A refused path must not leave a partly written entry behind either.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "autostart" / "zemora.desktop"));
}
}  // namespace autostart_entry_test
