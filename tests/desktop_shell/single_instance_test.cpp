/*
 * Tests how one running instance holds a folder's lock and takes over the arguments of later
 * launches. The tests acquire the folder, serve messages with a callback and forward launches to
 * it over a Unix socket, all within one process. Others check the message decoding and what the
 * shell does with a received launch: raise the main window and perhaps open a workspace. An
 * acquire has three outcomes: an error, an instance, or success with an empty pointer when another
 * holder has the lock.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>

#include "shell/single_instance.hpp"
#include "shell_env.hpp"
#include "support/test_env.hpp"
#include "guard/workspace_state.hpp"

namespace single_instance_test {
using namespace zem::guard;

namespace fs = std::filesystem;
using namespace zem;
using namespace zem::test;

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheFirst) {
  TempDir dir;
  auto primary = shell::SingleInstance::acquire(dir / "i");
  ASSERT_TRUE(primary) << primary.message();
  ASSERT_TRUE(*primary);
  EXPECT_EQ(fs::status(dir / "i").permissions() & fs::perms::all, fs::perms::owner_all);
  auto again = shell::SingleInstance::acquire(dir / "i");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "the lock is held";

  // The callback locks this too, because it need not run on the test's thread.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<shell::LaunchMessage> got;
  (**primary).serve([&](shell::LaunchMessage m) {
    std::lock_guard lock(mu);
    got.push_back(std::move(m));
    cv.notify_all();
  });
  ASSERT_TRUE(shell::SingleInstance::forward(dir / "i", {{"zemora", "a \"b\"", "--hidden"}, "/tmp"}));

  // An oversized message is cut off without an answer.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = (dir / "i" / "instance.sock").string();
    // The extra byte copies the terminating null. The path has to fit sun_path, which the short
    // temp folder allows.
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string big(shell::kLaunchMessageCap + 10, 'x');
    (void)!::send(fd, big.data(), big.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char c;
    // Blocks until the other side ends the connection. Either 0 for an orderly close or -1 for a
    // reset will do; one byte read would mean an answer.
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
  // Shows that the server still accepts launches after dropping the oversized one. The count of
  // two below also proves that the dropped message never reached the callback.
  ASSERT_TRUE(shell::SingleInstance::forward(dir / "i", {{"zemora"}, "/"}));
  std::unique_lock lock(mu);
  // The predicate covers messages that arrived before the wait began. After a timeout the
  // assertion on the size reports the failure.
  cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() == 2; });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].argv, (std::vector<std::string>{"zemora", "a \"b\"", "--hidden"}));
  EXPECT_EQ(got[0].cwd, "/tmp");
  EXPECT_EQ(got[1].argv, std::vector<std::string>{"zemora"});
}

// A launch right as the running instance quits: it still holds the lock and
// its socket takes the connection, but it never answers. Once it has gone,
// the launch becomes the instance instead of failing.
TEST(SingleInstance, ALaunchWhileThePrimaryQuitsBecomesThePrimary) {
  TempDir dir;
  auto quitting = shell::SingleInstance::acquire(dir / "i");
  ASSERT_TRUE(quitting && *quitting);
  // serve is never called on this instance, which is why connections to it get no answer. The lock
  // is released after 400 ms, while the launch below is under way.
  std::thread ends([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    quitting->reset();
  });
  const auto started = std::chrono::steady_clock::now();
  auto launch = shell::SingleInstance::acquire_or_forward(dir / "i", {{"zemora", "x"}, "/"}, std::chrono::seconds(15));
  // Joined before the first assertion that can return, since destroying a thread that is still
  // joinable ends the process.
  ends.join();
  ASSERT_TRUE(launch) << launch.message();
  EXPECT_TRUE(*launch) << "the launch took the lock once it was free";
  // Well under the 15 seconds allowed, so the launch noticed the free lock and did not just use up
  // its time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));

  // With a primary that serves, the same call hands the launch over.
  std::promise<shell::LaunchMessage> got;
  (**launch).serve([&](shell::LaunchMessage m) { got.set_value(std::move(m)); });
  auto second = shell::SingleInstance::acquire_or_forward(dir / "i", {{"zemora", "y"}, "/tmp"}, std::chrono::seconds(15));
  ASSERT_TRUE(second) << second.message();
  // Success with an empty pointer: the launch was handed over and this caller is not the instance.
  EXPECT_FALSE(*second);
  EXPECT_EQ(got.get_future().get().argv, (std::vector<std::string>{"zemora", "y"}));
}

// On Linux a socket address holds 108 bytes of path. The loop adds 26 characters at a time, slash
// included, until the folder alone has at least 140, so binding or connecting by the plain full
// path could not work.
TEST(SingleInstance, WorksInAFolderWhosePathIsTooLongForASocketAddress) {
  TempDir dir;
  fs::path deep = dir.path();
  while (deep.string().size() < 140) deep /= "a-rather-long-folder-name";
  auto primary = shell::SingleInstance::acquire(deep);
  ASSERT_TRUE(primary) << primary.message();
  ASSERT_TRUE(*primary);
  std::promise<shell::LaunchMessage> got;
  (**primary).serve([&](shell::LaunchMessage m) { got.set_value(std::move(m)); });
  ASSERT_TRUE(shell::SingleInstance::forward(deep, {{"zemora", "x"}, "/"}));
  auto future = got.get_future();
  // Waiting with a limit before get makes a lost message fail the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get().argv.back(), "x");
}

// Refused are text that isn't JSON, an argv entry that isn't a string, and an object with the same
// key twice. An argument that isn't valid UTF-8, here the byte 0xff, must not make the message
// undecodable; the test checks only that both arguments are still there, not their bytes.
TEST(SingleInstance, MessagesAreCheckedBeforeUse) {
  EXPECT_FALSE(shell::decode_launch_message("not json"));
  EXPECT_FALSE(shell::decode_launch_message(R"({"argv":[1],"cwd":"/"})"));
  EXPECT_FALSE(shell::decode_launch_message(R"({"argv":[],"cwd":"/","cwd":"/x"})"));
  auto m = shell::decode_launch_message(shell::encode_launch_message({{"a", "\xff"}, "/w"}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->argv.size(), 2u);
}

// The first argument that names something existing decides the workspace, with relative names
// resolved against the launch's cwd. A file opens its parent folder, so proj/sub/file.txt gives
// proj/sub. With "missing-thing" and "proj" the first is passed over and the second opens. Blanks
// around an argument and a trailing slash are dropped.
TEST(SingleInstance, HandleSecondLaunch) {
  TempDir dir;
  fs::create_directories(dir / "proj/sub");
  write_file(dir / "proj/sub/file.txt", "x");
  // Canonical because the expected strings are compared exactly, and the temp folder may be
  // reached through a symbolic link.
  const std::string proj = fs::canonical(dir / "proj").string();
  const std::string sub = fs::canonical(dir / "proj/sub").string();
  struct Case {
    std::vector<std::string> argv;
    std::string cwd;
    std::optional<std::string> opened;
  } cases[] = {
      {{"zemora"}, "/", std::nullopt},
      {{"zemora", "--hidden"}, "/", std::nullopt},
      {{"zemora", proj}, "/", proj},
      {{"zemora", (dir / "proj/sub/file.txt").string()}, "/", sub},
      {{"zemora", "sub"}, proj, sub},
      {{"zemora", "missing-thing", "proj"}, dir.path().string(), proj},
      {{"zemora", "   "}, "/", std::nullopt},
      {{"zemora", "  " + proj + "/  "}, "/", proj},
  };
  for (const auto& c : cases) {
    ShellApp s;
    // A new mark in each round keeps the lines of earlier cases out, so lines[0] is this launch's
    // own.
    LogMark mark;
    shell::handle_second_launch(s.app, c.argv, c.cwd);
    // The window is brought to the front in every case, even when no workspace is opened.
    EXPECT_EQ(s.host->calls,
              (std::vector<std::string>{"show main", "unminimize main", "center main", "focus main"}));
    auto lines = mark.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("single_instance: received launch with argv=[\"zemora\"", 0), 0u);
    if (c.opened) {
      ASSERT_EQ(s.events->events.size(), 1u) << c.argv.back();
      EXPECT_EQ(s.events->events[0].second, *c.opened);
      EXPECT_EQ(lines.back(), "single_instance: opening workspace " + *c.opened);
      // The guard's active root has to move along with the event and the log line.
      EXPECT_EQ(s.app->states().get<guard::ActiveWorkspaceState>()->root(), fs::path(*c.opened));
    } else {
      EXPECT_TRUE(s.events->events.empty()) << c.argv.back();
    }
  }
  // Without a main window the launch is only logged.
  ShellApp s;
  // With no labels has_window answers false. The argument is a valid folder, so the missing window
  // alone explains why no event is sent.
  s.host->labels.clear();
  shell::handle_second_launch(s.app, {"zemora", proj}, "/");
  EXPECT_TRUE(s.host->calls.empty());
  EXPECT_TRUE(s.events->events.empty());
}
}  // namespace single_instance_test
