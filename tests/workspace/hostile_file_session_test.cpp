// Hostile file-command calls through the harness session: each table ends
// with a quick call that must still be answered promptly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/hostile_session.hpp"
#include "support/test_env.hpp"

namespace zem::test {
namespace hostile_file_session_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostileFileSession : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::canonical(tmp_.path());
    fs::create_directories(app() / "src");
    fs::create_directories(extra());
    fs::create_directories(outside());
    write_file(app() / "src/main.rs", "fn main() {}\n");
    write_file(extra() / "notes.txt", "notes\n");
    write_file(outside() / "precious.txt", "precious\n");
  }
  fs::path app() const { return top_ / "app"; }
  fs::path extra() const { return top_ / "extra"; }
  fs::path outside() const { return top_ / "outside"; }
  std::string in_app(const std::string& rel) const { return (app() / rel).native(); }

  // The workspace set up as the front end does, then `calls`.
  SessionRun run(std::vector<Json> calls, const std::vector<std::string>& wrapper = {}) {
    std::vector<Json> all = {
        request("root", "set_active_workspace_path", {{"path", app().native()}}),
        request("folders", "set_workspace_folders", {{"paths", {app().native(), extra().native()}}}),
    };
    all.insert(all.end(), calls.begin(), calls.end());
    return run_session(all, top_ / "env", {}, 60s, wrapper, 2);
  }

  TempDir tmp_;
  fs::path top_;
};

// Deleting or renaming the workspace itself, however it is spelled, would
// take the whole project with it.
TEST_F(HostileFileSession, TheWorkspaceFoldersThemselvesAreNeverDeletedOrRenamed) {
  const std::string root = app().native();
  const std::string root_words = " is the workspace root";
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"delete_path", {{"path", root}}, "Blocked delete path: " + root + root_words},
      {"delete_path", {{"path", root + "/."}}, "Blocked delete path: " + root + root_words},
      {"delete_path", {{"path", root + "/"}}, "Blocked delete path: " + root + root_words},
      {"delete_path", {{"path", root + "/src/.."}}, "Blocked delete path: " + root + root_words},
      {"delete_path", {{"path", root + "//./src/../"}}, "Blocked delete path: " + root + root_words},
      {"delete_path", {{"path", extra().native() + "/."}},
       "Blocked delete path: " + extra().native() + " is a workspace folder"},
      {"rename_path", {{"from", root + "/."}, {"to", in_app("src/moved")}},
       "Blocked rename path: " + root + root_words},
      {"rename_path", {{"from", in_app("src/main.rs")}, {"to", root + "/."}},
       "Blocked rename path: " + root + root_words},
      {"rename_path", {{"from", extra().native()}, {"to", in_app("taken")}},
       "Blocked rename path: " + extra().native() + " is a workspace folder"},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(cases); ++i) calls.push_back(request(i, cases[i].cmd, cases[i].args));
  auto session = run(calls);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(session.error(i), cases[i].error) << cases[i].cmd << " " << to_json_text(cases[i].args);
  EXPECT_TRUE(session.still_answers()) << session.raw.out;
  EXPECT_EQ(read_file(app() / "src/main.rs"), "fn main() {}\n");
  EXPECT_EQ(read_file(extra() / "notes.txt"), "notes\n");
  EXPECT_FALSE(fs::exists(app() / "src/moved"));
}

// A link is deleted or renamed itself, so where it points does not decide
// whether it may be: a link inside the workspace to a place outside, a
// dangling one and a loop all go, and what they point to stays.
TEST_F(HostileFileSession, LinksInsideThatPointOutsideAreDeletedThemselves) {
  fs::create_directory_symlink(outside(), app() / "out");
  fs::create_symlink(outside() / "precious.txt", app() / "file-out");
  fs::create_symlink(outside() / "missing", app() / "dangling");
  fs::create_symlink("loop", app() / "loop");
  fs::create_directory_symlink(outside(), app() / "out-to-rename");
  fs::create_directory_symlink(app() / "src", outside() / "in");
  struct Case {
    std::string cmd;
    Json args;
    std::string error;  // "" for success
  } cases[] = {
      {"delete_path", {{"path", in_app("out")}}, ""},
      {"delete_path", {{"path", in_app("file-out")}}, ""},
      {"delete_path", {{"path", in_app("dangling")}}, ""},
      {"delete_path", {{"path", in_app("loop")}}, ""},
      {"rename_path", {{"from", in_app("out-to-rename")}, {"to", in_app("renamed-link")}}, ""},
      // A link outside is outside, wherever it points.
      {"delete_path", {{"path", (outside() / "in").native()}},
       "Blocked delete path: " + (outside() / "in").native() + " is outside active workspace " + app().native()},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(cases); ++i) calls.push_back(request(i, cases[i].cmd, cases[i].args));
  auto session = run(calls);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].error.empty())
      EXPECT_TRUE(session.ok(i)) << to_json_text(cases[i].args) << ": " << session.error(i);
    else
      EXPECT_EQ(session.error(i), cases[i].error);
  }
  EXPECT_TRUE(session.still_answers()) << session.raw.out;
  for (const char* gone : {"out", "file-out", "dangling", "loop", "out-to-rename"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(app() / gone))) << gone;
  EXPECT_TRUE(fs::is_symlink(app() / "renamed-link"));
  EXPECT_EQ(read_file(outside() / "precious.txt"), "precious\n");
  EXPECT_TRUE(fs::is_symlink(outside() / "in"));
}

// Paths beyond what the kernel takes are refused at once, and walking a
// long path costs the same per name at any depth.
TEST_F(HostileFileSession, OverlongPathsAreRefusedAtOnce) {
  std::string deep_60k = app().native();
  for (int i = 0; i < 30000; ++i) deep_60k += "/d";
  std::string deep_1m = app().native() + "/" + std::string(1 << 20, 'x');
  std::string missing_64k = app().native();
  while (missing_64k.size() < 65536) missing_64k += "/missing-folder";
  // Just under the limit: nearly two thousand new folders are made.
  std::string near_limit = app().native() + "/n";
  while (near_limit.size() + 2 < 4000) near_limit += "/n";
  const std::string too_long = "File name too long (os error 36)";
  struct Case {
    std::string cmd;
    Json args;
  } cases[] = {
      {"write_file", {{"path", deep_60k + "/f.txt"}, {"content", "x"}}},
      {"write_file", {{"path", deep_1m}, {"content", "x"}}},
      {"create_dir_cmd", {{"path", missing_64k}}},
      {"delete_path", {{"path", missing_64k}}},
      {"rename_path", {{"from", in_app("src/main.rs")}, {"to", deep_60k}}},
      {"search_files", {{"root", deep_60k}, {"query", "x"}, {"max", 5}}},
      {"write_file_base64", {{"path", deep_60k}, {"data", "eA=="}}},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(cases); ++i) calls.push_back(request(i, cases[i].cmd, cases[i].args));
  calls.push_back(request("near", "write_file", {{"path", near_limit + "/f.txt"}, {"content", "deep"}}));
  auto session = run(calls);
  ASSERT_FALSE(session.killed);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string error = session.error(i);
    EXPECT_TRUE(error.starts_with("Unable to resolve path " + app().native())) << cases[i].cmd << ": " << error.substr(0, 200);
    EXPECT_TRUE(error.ends_with(": " + too_long)) << cases[i].cmd << ": " << error.substr(0, 200);
    // The message quotes only the start of the path.
    EXPECT_LT(error.size(), 400u) << cases[i].cmd;
  }
  EXPECT_TRUE(session.ok("near")) << session.error("near");
  EXPECT_EQ(read_file(near_limit + "/f.txt"), "deep");
  EXPECT_FALSE(fs::exists(app() / "d"));
  EXPECT_FALSE(fs::exists(app() / "missing-folder"));
  EXPECT_FALSE(fs::exists(app() / std::string(200, 'x')));
  EXPECT_TRUE(session.still_answers());
  EXPECT_LT(session.elapsed, 15s);
}

// A tree far deeper than the descriptor limit (made here the way a tool
// run would) is removed whole, one folder open at a time.
TEST_F(HostileFileSession, DeepTreesAreDeletedWithinTheDescriptorLimit) {
  int fd = ::open(app().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(::mkdirat(fd, "deep", 0755), 0);
    if (i % 500 == 0) {
      int f = ::openat(fd, "file.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ::close(f);
    }
    int next = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
  auto session = run({request(1, "delete_path", {{"path", in_app("deep")}})},
                     {"/bin/bash", "-c", "ulimit -n 128; exec \"$0\" \"$@\""});
  EXPECT_TRUE(session.ok(1)) << session.error(1);
  EXPECT_FALSE(fs::exists(app() / "deep"));
  EXPECT_TRUE(fs::exists(app() / "src/main.rs"));
  EXPECT_TRUE(session.still_answers());
}

// The temporary name of a write must fit wherever the target's name does.
TEST_F(HostileFileSession, NamesUpToTheFileSystemLimitAreWritten) {
  struct Case {
    std::size_t length;
    std::string cmd;
  } cases[] = {{200, "write_file"}, {232, "write_file"}, {250, "write_file_base64"}, {255, "write_file"},
               {255, "write_file_base64"}};
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string name = std::string(cases[i].length - 4, static_cast<char>('a' + i)) + ".txt";
    Json args = cases[i].cmd == "write_file" ? Json{{"path", in_app(name)}, {"content", "body"}}
                                             : Json{{"path", in_app(name)}, {"data", "Ym9keQ=="}};
    calls.push_back(request(i, cases[i].cmd, args));
  }
  calls.push_back(request("256", "write_file", {{"path", in_app(std::string(256, 'z'))}, {"content", "x"}}));
  auto session = run(calls);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string name = std::string(cases[i].length - 4, static_cast<char>('a' + i)) + ".txt";
    EXPECT_TRUE(session.ok(i)) << cases[i].length << ": " << session.error(i);
    EXPECT_EQ(read_file(app() / name), "body") << cases[i].length;
  }
  EXPECT_EQ(session.error("256"), "Write error: File name too long (os error 36)");
  for (const auto& e : fs::directory_iterator(app()))
    EXPECT_EQ(e.path().filename().native().find(".tmp"), std::string::npos) << e.path();
  EXPECT_TRUE(session.still_answers());
}

}  // namespace
}  // namespace hostile_file_session_test
}  // namespace zem::test
