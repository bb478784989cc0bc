#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/test_env.hpp"

namespace crash_safety_test {
extern char** environ;
}  // namespace crash_safety_test

namespace zem::test {
namespace crash_safety_test {
namespace {

namespace fs = std::filesystem;

// The harness is killed with SIGKILL in the middle of overwriting a large
// file (as soon as the write shows on disk: a half-written target or a
// temporary file beside it); the file must then hold one whole version.
TEST(CrashSafety, KilledWriterLeavesOneWholeVersion) {
  TempDir tmp;
  const fs::path ws = fs::canonical(tmp.path());
  const fs::path target = ws / "big.txt";
  const std::string versions[2] = {std::string(4 << 20, 'a'), std::string(4 << 20, 'b')};
  test::write_file(target, versions[0]);
  ::signal(SIGPIPE, SIG_IGN);

  // True once a write is under way in the folder.
  auto writing = [&] {
    std::error_code ec;
    if (fs::file_size(target, ec) != versions[0].size()) return true;
    for (const auto& entry : fs::directory_iterator(ws, ec))
      if (entry.path() != target) return true;
    return false;
  };

  for (int attempt = 0; attempt < 3; ++attempt) {
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string cli = cli_path().native();
    char* argv[] = {cli.data(), const_cast<char*>("session"), nullptr};
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);

    std::thread feeder([fd = in[1], &ws, &target, &versions] {
      auto send = [fd](const std::string& line) {
        std::size_t done = 0;
        while (done < line.size()) {
          ssize_t n = ::write(fd, line.data() + done, line.size() - done);
          if (n <= 0) return false;
          done += static_cast<std::size_t>(n);
        }
        return true;
      };
      if (!send(to_json_text(Json{{"id", 0}, {"cmd", "set_active_workspace_path"},
                                  {"args", {{"path", ws.native()}}}}) + "\n"))
        return;
      for (int i = 1;; ++i) {
        Json args = {{"path", target.native()}, {"content", versions[i % 2]}};
        if (!send(to_json_text(Json{{"id", i}, {"cmd", "write_file"}, {"args", args}}) + "\n")) return;
      }
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!writing() && std::chrono::steady_clock::now() < give_up) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    feeder.join();
    ::close(in[1]);
    EXPECT_TRUE(WIFSIGNALED(status));

    std::string content = test::read_file(target);
    EXPECT_TRUE(content == versions[0] || content == versions[1])
        << "torn file of " << content.size() << " bytes";
    // A killed write may leave its temporary file; clear it for the next round.
    for (const auto& entry : fs::directory_iterator(ws))
      if (entry.path() != target) fs::remove(entry.path());
  }
}

}  // namespace
}  // namespace crash_safety_test
}  // namespace zem::test
