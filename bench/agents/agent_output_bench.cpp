// Output throughput of an agent run, call against call in this process: a
// stand-in tool prints N stream-JSON lines, which go through the run
// supervision (line splitting, error-line check, the lines batched into
// paced events) to an event sink that counts them and turns each event into
// its JSON text, as a host does; the peer starts the same tool through the
// same child-process layer and counts the lines of its output pipe with a
// bare reader (the pipe size and the reads the supervision's reader uses). Also samples the resident memory while the run streams, to
// show it stays flat whatever N is.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agents/claude_code_cli.hpp"
#include "../bench_pairs.hpp"
#include "core/child_process.hpp"
#include "core/event_pacer.hpp"
#include "core/folders.hpp"

using namespace zem::agents;

using namespace zem;
using Clock = std::chrono::steady_clock;

namespace {

class CountingSink final : public ipc::EventSink {
 public:
  // An output event carries a batch of lines joined with "\n"; the done
  // event counts as one.
  void emit(std::string_view, const Json& payload) override {
    events.fetch_add(1, std::memory_order_relaxed);
    json_bytes.fetch_add(static_cast<long>(to_json_text(payload).size()), std::memory_order_relaxed);
    const auto text = payload.find("text");
    if (text == payload.end()) {
      count.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // Counted as the peer counts its lines.
    const std::string& t = text->get_ref<const std::string&>();
    long lines = 1;
    for (const char *p = t.data(), *end = p + t.size(); (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
      ++lines;
    count.fetch_add(lines, std::memory_order_relaxed);
    bytes.fetch_add(static_cast<long>(t.size()), std::memory_order_relaxed);
  }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  std::atomic<long> count{0}, bytes{0}, events{0}, json_bytes{0};
};

// CPU seconds this process has used (user and system, all its threads).
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

std::string make_tool(const std::string& dir, long lines) {
  std::string data = dir + "/lines-" + std::to_string(lines) + ".jsonl";
  {
    std::ofstream out(data);
    for (long i = 0; i < lines; ++i)
      out << R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"token )" << i
          << R"("}}})" << '\n';
  }
  std::string tool = dir + "/tool-" + std::to_string(lines);
  std::ofstream(tool) << "#!/bin/sh\nexec cat '" << data << "'\n";
  ::chmod(tool.c_str(), 0755);
  return tool;
}

double peer_seconds(const std::string& tool, long lines) {
  SpawnOptions o;
  o.argv = {tool};
  o.env = environment_with({});
  o.stdout_mode = OutputMode::kPipe;
  o.stderr_mode = OutputMode::kNull;
  auto start = Clock::now();
  auto child = ChildProcess::spawn(o);
  if (!child) std::exit(1);
  UniqueFd out = (*child)->take_stdout();
  // The pipe and the reads the supervision's reader uses.
  (void)::fcntl(out.get(), F_SETPIPE_SZ, static_cast<int>(kLinePipeBytes));
  static char buf[kLinePipeBytes];
  long seen = 0;
  for (ssize_t n; (n = ::read(out.get(), buf, sizeof buf)) > 0;)
    for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + n - p))); ++p) ++seen;
  (*child)->wait();
  if (seen != lines) {
    std::fprintf(stderr, "peer read %ld lines of %ld\n", seen, lines);
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The rounds' values without the warm-up's (the first).
double median_of_rounds(const std::vector<double>& v) { return bench::median({v.begin() + 1, v.end()}); }

struct OurRun {
  double seconds = 0;
  long lines = 0, events = 0;  // output lines and the events that carried them
  long peak_rss = 0;
};

OurRun our_seconds(ipc::AppHandle& app, CountingSink& sink, ClaudeCodeCliState& state, const std::string& tool,
                   long lines) {
  sink.count = 0;
  sink.events = 0;
  std::atomic<bool> done{false};
  long peak = rss_kib();
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  SpawnOptions o;
  o.argv = {tool};
  o.env = environment_with({});
  auto start = Clock::now();
  RunSlot slot(state.runs, "bench");
  auto result = agents::supervise_agent_run(app, agents::kClaudeCodeTool, o, slot);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  if (!result || sink.count != lines + 1) {
    std::fprintf(stderr, "run failed or lost lines: %ld lines\n", sink.count.load());
    std::exit(1);
  }
  return {secs, sink.count - 1, sink.events - 1, peak};
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::stol(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  char tmpl[] = "/tmp/zem-agent-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  const std::string small_tool = make_tool(dir, lines / 10);
  const std::string tool = make_tool(dir, lines);

  auto sink = std::make_shared<CountingSink>();
  ipc::AppHandle app(std::make_shared<Runtime>(), sink, std::make_shared<const Settings>(), Folders{});
  agents::ClaudeCodeCliState state;

  const long rss_start = rss_kib();
  long small_peak = our_seconds(app, *sink, state, small_tool, lines / 10).peak_rss;
  long peak = 0;
  std::vector<double> events, allowed, our_cpu, peer_cpu;
  auto pair = bench::run_pairs(
      rounds,
      [&] {
        const double cpu = cpu_seconds();
        auto run = our_seconds(app, *sink, state, tool, lines);
        our_cpu.push_back(cpu_seconds() - cpu);
        peak = std::max(peak, run.peak_rss);
        events.push_back(static_cast<double>(run.events));
        allowed.push_back(kLineEventBurst + kLineEventsPerSecond * run.seconds);
        return run.seconds;
      },
      [&] {
        const double cpu = cpu_seconds();
        const double secs = peer_seconds(tool, lines);
        peer_cpu.push_back(cpu_seconds() - cpu);
        return secs;
      });
  std::printf(
      "agent output: %.0f lines/s through the supervision to the event sink, %.0f lines/s counted by a bare "
      "pipe reader, %s (%ld lines x %d rounds, medians)\n",
      lines / pair.ours, lines / pair.peer, bench::rate_ratio_text(pair).c_str(), lines, rounds);
  std::printf("agent output: %.0f output events a run (the pacer allows %.0f in that time: %.0f, then %.0f a "
              "second); CPU of this process per line %.0f ns through the supervision, %.0f ns in the bare reader "
              "(medians)\n",
              median_of_rounds(events), median_of_rounds(allowed), kLineEventBurst, kLineEventsPerSecond,
              median_of_rounds(our_cpu) / lines * 1e9, median_of_rounds(peer_cpu) / lines * 1e9);
  std::printf("agent output: resident memory %ld KiB at start, peak %ld KiB with %ld lines, %ld KiB with %ld lines\n",
              rss_start, small_peak, lines / 10, peak, lines);
  std::string cleanup = "rm -rf '" + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
