// Tool-environment benchmarks, call against call in this process, each
// against a peer in the same run (medians of interleaved rounds, with the
// spread of the per-round ratios):
//   spawn    /bin/true through the child-process layer vs posix_spawn alone
//   lookup   find_executable("git") with the PATH rebuild vs a bare scan of PATH
//   stream   `seq 1 1000000` through dev_runner_run's paced batches of lines vs the same run's
//            output counted by a bare pipe reader (the pipe size and the
//            reads the dev runner's reader uses)
//   mcp      one tool call round trip vs a raw line echo over a pipe
// Usage: tools_bench BENCH_DIR [PART...] (BENCH_DIR holds bench_mcp_server.py;
// PART is spawn, lookup, stream or mcp, all when none is named).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../bench_pairs.hpp"
#include "core/child_process.hpp"
#include "core/event_pacer.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "ipc/app_handle.hpp"
#include "shell/managed_states.hpp"
#include "tools/dev_runner.hpp"
#include "toolenv/executable_locator.hpp"
#include "tools/mcp_client.hpp"
#include "toolenv/tool_path.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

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
  auto p = bench::run_pairs(
      kRounds,
      [&] {
        auto t = Clock::now();
        for (int i = 0; i < kPerRound; ++i) (*zem::ChildProcess::spawn(o))->wait();
        return seconds_since(t) / kPerRound;
      },
      [&] {
        auto t = Clock::now();
        for (int i = 0; i < kPerRound; ++i) posix_run({"/bin/true"});
        return seconds_since(t) / kPerRound;
      });
  std::printf("spawn: layer %.1f us, posix_spawn %.1f us per /bin/true, %s\n", p.ours * 1e6, p.peer * 1e6,
              bench::ratio_text(p).c_str());
}

void bench_lookup() {
  constexpr int kPerRound = 100, kRounds = 7;
  // The peer: the inherited PATH's folders tried in order, as a shell does.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  auto bare_lookup = [&]() -> bool {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = std::min(path.find(':', start), path.size());
      std::string candidate = path.substr(start, end - start) + "/git";
      start = end + 1;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return true;
    }
    return false;
  };
  auto p = bench::run_pairs(
      kRounds,
      [&] {
        auto t = Clock::now();
        for (int i = 0; i < kPerRound; ++i)
          if (!zem::toolenv::find_executable("git")) std::printf("git not found\n");
        return seconds_since(t) / kPerRound;
      },
      [&] {
        auto t = Clock::now();
        for (int i = 0; i < kPerRound; ++i)
          if (!bare_lookup()) std::printf("git not found on PATH\n");
        return seconds_since(t) / kPerRound;
      });
  std::printf("lookup: find_executable(git) %.1f us, a bare PATH scan %.1f us, %s\n", p.ours * 1e6, p.peer * 1e6,
              bench::ratio_text(p).c_str());
}

// Counts events and the lines they carry (an output event's "text" holds a
// batch joined with "\n"; any other event counts as one), and turns each
// into its JSON text, as a host would.
class CountingSink final : public zem::ipc::EventSink {
 public:
  void emit(std::string_view, const zem::Json& payload) override {
    bytes += zem::to_json_text(payload).size();
    ++events;
    const auto text = payload.find("text");
    if (text == payload.end()) {
      ++lines;
      return;
    }
    const std::string& t = text->get_ref<const std::string&>();
    lines += 1 + static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
  }
  void emit_to(std::string_view, std::string_view e, const zem::Json& p) override { emit(e, p); }
  std::atomic<std::size_t> events{0}, lines{0}, bytes{0};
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
  long before = peak_kib(RUSAGE_SELF);
  bool failed = false;
  std::vector<double> events, allowed;  // output events of a run, and what the two streams' pacers allow in its time
  auto p = bench::run_pairs(
      kRounds,
      [&] {
        sink->events = 0;
        sink->lines = 0;
        auto t = Clock::now();
        auto result = zem::tools::run_project_command(*app, *runs, *workspace, "bench", "python", "", "seq.py");
        double took = seconds_since(t);
        if (!result || sink->lines != 1'000'001) {
          std::printf("stream: run failed (%s, %zu lines)\n", result ? "ok" : result.message().c_str(),
                      sink->lines.load());
          failed = true;
        }
        events.push_back(static_cast<double>(sink->events - 1));
        allowed.push_back(2 * (zem::kLineEventBurst + zem::kLineEventsPerSecond * took));
        return took;
      },
      [&] {
        // The same program through the same child-process layer, its
        // output's lines counted by a bare reader.
        zem::SpawnOptions o;
        o.argv = {*zem::toolenv::find_executable("python3"), (dir / "seq.py").string()};
        o.env = zem::toolenv::tool_environment();
        o.stdout_mode = zem::OutputMode::kPipe;
        auto t = Clock::now();
        auto child = *zem::ChildProcess::spawn(o);
        zem::UniqueFd out = child->take_stdout();
        // The pipe and the reads the dev runner's reader uses.
        (void)::fcntl(out.get(), F_SETPIPE_SZ, static_cast<int>(zem::kLinePipeBytes));
        static char buf[zem::kLinePipeBytes];
        long lines = 0;
        for (ssize_t n; (n = ::read(out.get(), buf, sizeof buf)) > 0;)
          for (const char* c = buf; (c = static_cast<const char*>(std::memchr(c, '\n', buf + n - c))); ++c) ++lines;
        child->wait();
        if (lines != 1'000'000) failed = true;
        return seconds_since(t);
      });
  if (failed) return;
  long grew = peak_kib(RUSAGE_SELF) - before;
  std::printf("stream: dev_runner_run events %.0f lines/s, a bare pipe reader %.0f lines/s, %s; "
              "peak memory of the app %ld KiB (growth %ld KiB), seq's own peak %ld KiB\n",
              1e6 / p.ours, 1e6 / p.peer, bench::rate_ratio_text(p).c_str(), peak_kib(RUSAGE_SELF), grew,
              peak_kib(RUSAGE_CHILDREN));
  std::printf("stream: %.0f output events a run (the two streams' pacers allow %.0f in that time: %.0f each, then "
              "%.0f a second each; medians)\n",
              bench::median({events.begin() + 1, events.end()}), bench::median({allowed.begin() + 1, allowed.end()}),
              zem::kLineEventBurst, zem::kLineEventsPerSecond);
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
  char buf[4096];
  bool broken = false;
  auto p = bench::run_pairs(
      kRounds,
      [&] {
        auto t = Clock::now();
        for (int i = 0; i < kCalls; ++i) (void)zem::tools::mcp_call_tool(state, "bench", "echo", zem::Json{{"n", i}});
        return seconds_since(t) / kCalls;
      },
      [&] {
        auto t = Clock::now();
        for (int i = 0; i < kCalls && !broken; ++i) {
          if (::write(in.get(), line.data(), line.size()) < 0) broken = true;
          std::size_t got = 0;
          while (!broken && got < line.size()) {
            ssize_t n = ::read(out.get(), buf, sizeof buf);
            if (n <= 0) broken = true;
            else got += static_cast<std::size_t>(n);
          }
        }
        return seconds_since(t) / kCalls;
      });
  if (broken) return;
  std::printf("mcp: tools/call round trip %.1f us, raw line echo %.1f us, %s\n", p.ours * 1e6, p.peer * 1e6,
              bench::ratio_text(p).c_str());
  in.reset();
  echo->wait();
  zem::tools::mcp_disconnect_all(state);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path bench_dir = argc > 1 ? fs::path(argv[1]) : fs::path(".");
  std::vector<std::string> parts(argv + std::min(argc, 2), argv + argc);  // none named: all
  auto wanted = [&](const char* part) { return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end(); };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  zem::toolenv::refresh_tool_path();
  if (wanted("spawn")) bench_spawn();
  if (wanted("lookup")) bench_lookup();
  if (wanted("stream")) bench_stream();
  if (wanted("mcp")) bench_mcp(bench_dir);
  std::fflush(stdout);
  ::_exit(0);  // runtime threads are not waited for
}
