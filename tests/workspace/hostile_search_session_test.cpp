// Hostile content searches through the harness session (the real rg on its
// tool PATH), and the same bounds on the search without rg.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "support/hostile_session.hpp"
#include "workspace/file_search.hpp"

namespace zem::test {
namespace hostile_search_session_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kCap = 400'000;

// `count` lines that all match "needle", about 40 bytes each.
std::string matching_lines(std::size_t count) {
  std::string text;
  text.reserve(count * 40);
  for (std::size_t i = 0; i < count; ++i) text += "needle in line number " + std::to_string(i) + " of many\n";
  return text;
}

class HostileSearch : public WorkspaceTest {};

// Reading a FIFO or a device never ends by itself: such a path is refused
// before rg starts, while a folder holding one is searched as usual.
TEST_F(HostileSearch, FifosAndDevicesAreRefusedBeforeTheSearch) {
  ASSERT_EQ(::mkfifo((app() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(app() / "pipe", app() / "to-pipe");
  write_file(app() / "a.txt", "needle\n");
  const std::string refused = ": it is not a folder or a regular file";
  struct Case {
    std::string path, error;  // "" accepted
  } cases[] = {
      {in_app("pipe"), "Cannot search " + in_app("pipe") + refused},
      {in_app("to-pipe"), "Cannot search " + in_app("to-pipe") + refused},
      {"/dev/zero", "Cannot search /dev/zero" + refused},
      {"/dev/tty", "Cannot search /dev/tty" + refused},
      {app().native(), ""},
      {in_app("a.txt"), ""},
      {in_app("missing"), ""},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    calls.push_back(request(i, "grep_files", {{"pattern", "needle"}, {"path", cases[i].path}}));
  auto session = run_session(calls, top_ / "env", {}, 30s);
  ASSERT_FALSE(session.killed);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].error.empty()) EXPECT_TRUE(session.ok(i)) << cases[i].path << ": " << session.error(i);
    else EXPECT_EQ(session.error(i), cases[i].error);
  }
  EXPECT_EQ(session.value(4), in_app("a.txt") + ":1:needle\n");
  EXPECT_TRUE(session.still_answers());

  for (const auto& c : cases) {
    if (c.error.empty()) continue;
    auto walked = workspace::grep_walk_files("needle", c.path);
    EXPECT_EQ(walked ? "" : walked.message(), c.error);
  }
}

// One file of matches answers whole lines up to the cap and a last line
// that counts the rest, in bounded memory.
TEST_F(HostileSearch, OutputIsCutAtTheCapWithACountOfTheRest) {
  const std::size_t total = 250'000;  // about 10 MB of hits
  write_file(app() / "big.txt", matching_lines(total));
  auto session = run_session({request(1, "grep_files", {{"pattern", "needle"}, {"path", app().native()}})},
                             top_ / "env", {}, 60s);
  ASSERT_TRUE(session.ok(1)) << session.error(1);
  const std::string out = session.value(1).get<std::string>();
  auto lines = split_lines(out);
  ASSERT_GT(lines.size(), 2u);
  const std::size_t kept = lines.size() - 1;
  EXPECT_EQ(lines.back(), "[" + std::to_string(total - kept) +
                              " more matching lines not shown: the search output is limited to 400000 bytes]");
  EXPECT_LE(out.size() - lines.back().size() - 1, kCap);
  EXPECT_GT(out.size(), kCap - 200);
  for (std::size_t i = 0; i < kept; ++i)
    ASSERT_EQ(lines[i], in_app("big.txt") + ":" + std::to_string(i + 1) + ":needle in line number " +
                            std::to_string(i) + " of many");
  EXPECT_LT(session.peak_rss_kb, 120 * 1024) << "KiB";
  EXPECT_TRUE(session.still_answers());
}

TEST_F(HostileSearch, TheWalkWithoutRgKeepsTheSameCap) {
  const std::size_t total = 60'000;
  write_file(app() / "one.txt", matching_lines(total / 2));
  write_file(app() / "two.txt", matching_lines(total / 2));
  auto out = workspace::grep_walk_files("needle", app().native());
  ASSERT_TRUE(out) << out.message();
  auto lines = split_lines(*out);
  const std::size_t kept = lines.size() - 1;
  EXPECT_EQ(lines.back(), "[" + std::to_string(total - kept) +
                              " more matching lines not shown: the search output is limited to 400000 bytes]");
  EXPECT_LE(out->size() - lines.back().size() - 1, kCap);
  // A small result has no note.
  write_file(top_ / "small/s.txt", "needle\n");
  EXPECT_EQ(*workspace::grep_walk_files("needle", (top_ / "small").native()),
            (top_ / "small/s.txt").native() + ":1: needle");
}

}  // namespace
}  // namespace hostile_search_session_test
}  // namespace zem::test
