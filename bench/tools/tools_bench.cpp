// Tool-environment benchmarks, each against a peer in the same run (medians
// of interleaved rounds):
//   spawn    /bin/true through the child-process layer vs posix_spawn alone
//   lookup   find_executable("git") with the PATH rebuild vs `command -v git` in sh
//   stream   `seq 1 1000000` through dev_runner_run events vs `seq ... > /dev/null`
//   mcp      one tool call round trip vs a raw line echo over a pipe
// Usage: tools_bench BENCH_DIR (the folder holding bench_mcp_server.py).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "ipc/app_handle.hpp"
#include "shell/managed_states.hpp"
#include "tools/dev_runner.hpp"
#include "toolenv/executable_locator.hpp"
#include "tools/mcp_client.hpp"
#include "toolenv/tool_path.hpp"

using namespace zem::tools;
using namespace zem::toolenv;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int posix_run(std::vector<std::string> argv, bool quiet = false) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

void bench_spawn() {
  constexpr int kPerRound = 100, kRounds = 7;
  zem::SpawnOptions o;
  o.argv = {"/bin/true"};
  o.env = zem::environment_with({});
  o.stdout_mode = zem::OutputMode::kInherit;
  o.stderr_mode = zem::OutputMode::kInherit;
  std::vector<double> ours, theirs;
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    for (int i = 0; i < kPerRound; ++i) (*zem::ChildProcess::spawn(o))->wait();
    ours.push_back(seconds_since(t) / kPerRound);
    t = Clock::now();
    for (int i = 0; i < kPerRound; ++i) posix_run({"/bin/true"});
    theirs.push_back(seconds_since(t) / kPerRound);
  }
  double a = median(ours), b = median(theirs);
  std::printf("spawn: layer %.1f us, posix_spawn %.1f us per /bin/true, ratio %.2f\n", a * 1e6, b * 1e6, a / b);
}

void bench_lookup() {
  constexpr int kPerRound = 100, kRounds = 7;
  std::vector<double> ours, theirs;
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    for (int i = 0; i < kPerRound; ++i)
      if (!zem::toolenv::find_executable("git")) std::printf("git not found\n");
    ours.push_back(seconds_since(t) / kPerRound);
    t = Clock::now();
    for (int i = 0; i < kPerRound; ++i) posix_run({"/bin/sh", "-c", "command -v git"}, true);
    theirs.push_back(seconds_since(t) / kPerRound);
  }
  double a = median(ours), b = median(theirs);
  std::printf("lookup: find_executable(git) %.1f us, sh -c 'command -v git' %.1f us, ratio %.2f\n", a * 1e6,
              b * 1e6, a / b);
}

// Counts events and turns each into its JSON text, as a host would.
class CountingSink final : public zem::ipc::EventSink {
 public:
  void emit(std::string_view, const zem::Json& payload) override {
    bytes += zem::to_json_text(payload).size();
    ++events;
  }
  void emit_to(std::string_view, std::string_view e, const zem::Json& p) override { emit(e, p); }
  std::atomic<std::size_t> events{0}, bytes{0};
};

long peak_kib(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss;
}

void bench_stream() {
  fs::path dir = fs::temp_directory_path() / ("zem-bench-stream-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "seq.py") << "import os\nos.execvp('seq', ['seq', '1', '1000000'])\n";
  auto sink = std::make_shared<CountingSink>();
  auto app = std::make_shared<zem::ipc::AppHandle>(std::make_shared<zem::Runtime>(), sink,
                                                   std::make_shared<const zem::Settings>(), zem::Folders{});
  zem::shell::register_managed_states(app->states(), dir);
  auto runs = app->states().get<zem::tools::DevRunnerState>();
  auto workspace = app->states().get<zem::guard::ActiveWorkspaceState>();
  constexpr int kRounds = 3;
  std::vector<double> ours, theirs;
  long before = peak_kib(RUSAGE_SELF);
  for (int r = 0; r < kRounds; ++r) {
    sink->events = 0;
    auto t = Clock::now();
    auto result = zem::tools::run_project_command(*app, *runs, *workspace, "bench", "python", "", "seq.py");
    double took = seconds_since(t);
    if (!result || sink->events != 1'000'001) {
      std::printf("stream: run failed (%s, %zu events)\n", result ? "ok" : result.message().c_str(),
                  sink->events.load());
      return;
    }
    ours.push_back(1e6 / took);
    t = Clock::now();
    posix_run({"/bin/sh", "-c", "seq 1 1000000 > /dev/null"});
    theirs.push_back(1e6 / seconds_since(t));
  }
  long grew = peak_kib(RUSAGE_SELF) - before;
  double a = median(ours), b = median(theirs);
  std::printf("stream: dev_runner_run events %.0f lines/s, seq > /dev/null %.0f lines/s, ratio %.3f; "
              "peak memory of the app %ld KiB (growth %ld KiB), seq's own peak %ld KiB\n",
              a, b, a / b, peak_kib(RUSAGE_SELF), grew, peak_kib(RUSAGE_CHILDREN));
  fs::remove_all(dir);
}

void bench_mcp(const fs::path& bench_dir) {
  constexpr int kCalls = 2000, kRounds = 5;
  std::string server = (bench_dir / "bench_mcp_server.py").string();
  zem::tools::McpState state;
  zem::ThreadPool readers("bench-readers", 1, 4);
  zem::tools::McpConnectRequest req{"bench", "python3", std::vector<std::string>{server}, std::nullopt};
  auto connected = zem::tools::mcp_connect(state, req, readers);
  if (!connected) {
    std::printf("mcp: connect failed: %s\n", connected.message().c_str());
    return;
  }
  // The peer: the same interpreter echoing raw lines over a pipe.
  zem::SpawnOptions o;
  o.argv = {*zem::toolenv::find_executable("python3"), server, "raw"};
  o.env = zem::toolenv::tool_environment();
  o.stdin_mode = zem::StdinMode::kPipe;
  auto echo = *zem::ChildProcess::spawn(o);
  zem::UniqueFd in = echo->take_stdin(), out = echo->take_stdout();
  std::string line = R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"n":1},"name":"echo"}})" "\n";
  std::vector<double> ours, theirs;
  char buf[4096];
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    for (int i = 0; i < kCalls; ++i) (void)zem::tools::mcp_call_tool(state, "bench", "echo", zem::Json{{"n", i}});
    ours.push_back(seconds_since(t) / kCalls);
    t = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      if (::write(in.get(), line.data(), line.size()) < 0) return;
      std::size_t got = 0;
      while (got < line.size()) {
        ssize_t n = ::read(out.get(), buf, sizeof buf);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
    }
    theirs.push_back(seconds_since(t) / kCalls);
  }
  double a = median(ours), b = median(theirs);
  std::printf("mcp: tools/call round trip %.1f us, raw line echo %.1f us, ratio %.2f\n", a * 1e6, b * 1e6, a / b);
  in.reset();
  echo->wait();
  zem::tools::mcp_disconnect_all(state);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path bench_dir = argc > 1 ? fs::path(argv[1]) : fs::path(".");
  zem::toolenv::refresh_tool_path();
  bench_spawn();
  bench_lookup();
  bench_stream();
  bench_mcp(bench_dir);
  std::fflush(stdout);
  ::_exit(0);  // runtime threads are not waited for
}
