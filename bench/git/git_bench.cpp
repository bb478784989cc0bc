// The git commands against bare git on the same repository, in one run:
// `git_status` vs `git status --porcelain=v1 --branch`, `git_log` vs
// `git log --oneline -n 50`, `git_diff` vs `git diff -- FILE`; call against
// call in this process (the command's entry, and bare git spawned with its
// output read through a pipe). Each round runs both sides back to back; the
// medians, their ratio and the spread of the per-round ratios are printed.
//
//   git_bench REPO FILE [ROUNDS]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/all_commands.hpp"
#include "../bench_pairs.hpp"
#include "core/json.hpp"
#include "ipc/command_registry.hpp"
#include "ipc/dispatcher.hpp"
#include "toolenv/executable_locator.hpp"
#include "guard/workspace_state.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace zem;
using namespace zem::toolenv;
using namespace zem::guard;

// Bare git: spawned directly, its output read to the end through a pipe.
std::size_t run_bare(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(2);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::size_t total = 0;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) total += static_cast<std::size_t>(n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bare %s failed\n", argv[3].c_str());
    std::exit(2);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: git_bench REPO FILE [ROUNDS]\n");
    return 2;
  }
  const std::string repo = argv[1], file = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 11;
  auto git = find_executable("git");
  if (!git) return 2;

  auto app = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), nullptr,
                                              std::make_shared<const Settings>(), Folders{});
  app->states().manage(std::make_shared<ActiveWorkspaceState>(repo));
  auto command = [&](const char* name, Json payload) {
    const ipc::CatalogueEntry* entry = ipc::find_command(name);
    ipc::Reply reply;
    ipc::CommandCall call;
    call.name = name;
    call.payload = std::move(payload);
    call.app = app;
    call.answer = ipc::AnswerChannel([&](ipc::Reply r) { reply = std::move(r); }, name);
    ipc::run_entry(*entry, app::all_commands().handler(*entry), call);
    if (!reply.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name, reply.json.c_str());
      std::exit(2);
    }
    return reply.json.size();
  };

  struct Case {
    const char* name;
    std::function<std::size_t()> ours, bare;
  } cases[] = {
      {"git_status", [&] { return command("git_status", Json{{"root", repo}}); },
       [&] { return run_bare({*git, "-C", repo, "status", "--porcelain=v1", "--branch"}); }},
      {"git_log", [&] { return command("git_log", Json{{"root", repo}, {"max", 50}}); },
       [&] { return run_bare({*git, "-C", repo, "log", "--oneline", "-n", "50"}); }},
      {"git_diff", [&] { return command("git_diff", Json{{"root", repo}, {"path", file}}); },
       [&] { return run_bare({*git, "-C", repo, "diff", "--", file}); }},
  };
  for (auto& c : cases) {
    auto p = bench::run_pairs(rounds, [&] { return bench::seconds([&] { c.ours(); }); },
                              [&] { return bench::seconds([&] { c.bare(); }); });
    std::printf("%s: ours %.1f ms, bare git %.1f ms, %s (%d rounds, medians)\n", c.name, p.ours * 1e3,
                p.peer * 1e3, bench::ratio_text(p).c_str(), rounds);
    std::fflush(stdout);
  }
  return 0;
}
