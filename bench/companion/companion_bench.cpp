// How much the motion check and a full capture cost over the copy of the
// screen they cannot avoid. Rounds interleave the three jobs on one busy
// screen; medians and the spread (quartiles) of each, and the ratio of the
// medians to the copy alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "companion/cursor_follower.hpp"
#include "companion/screen_vision.hpp"
#include "core/child_process.hpp"
#include "platform/x11_capture/x11_screen_capturer.hpp"
#include "platform/x11_windows/x11_pointer_watch.hpp"

using namespace zem;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
  double median, q1, q3;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
  return {at(0.5), at(0.25), at(0.75)};
}

template <typename F>
double time_ms(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A private X server of the given size; its display name ("" on failure).
struct PrivateServer {
  std::shared_ptr<ChildProcess> process;
  std::string name;
  ~PrivateServer() {
    if (process) process->kill_tree();
  }
};

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

bool start_server(PrivateServer& server, unsigned width, unsigned height) {
  SpawnOptions o;
  o.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
            std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"};
  o.env = environment_with({});
  o.stderr_mode = OutputMode::kNull;
  auto child = ChildProcess::spawn(o);
  if (!child) return false;
  server.process = *child;
  auto out = server.process->take_stdout();
  const std::string number = read_line(out.get());
  if (number.empty()) return false;
  server.name = ":" + number;
  // A busy desktop: many overlapping rectangles of many colours.
  SpawnOptions paint;
  paint.argv = {ZEM_PAINT_ROOT_PROGRAM, "3000"};
  paint.env = environment_with({{"DISPLAY", server.name}});
  auto painted = run_captured(paint, std::chrono::seconds(60));
  return painted && painted->status.success();
}

int run(unsigned width, unsigned height, int rounds) {
  PrivateServer server;
  if (!start_server(server, width, height)) {
    std::fprintf(stderr, "could not start and paint Xvfb at %ux%u\n", width, height);
    return 1;
  }
  platform::x11::X11CaptureOptions options;
  options.display_name = server.name;
  platform::x11::X11ScreenCapturer capturer(options);
  auto displays = capturer.list_displays();
  if (!displays || displays->empty()) return 1;
  const auto monitor = (*displays)[0];
  companion::MotionMemory memory;
  if (!companion::capture_screen_if_changed(capturer, memory, 0, std::nullopt)) return 1;  // the baseline

  std::vector<double> copy, check, full;
  bool shm = true;
  for (int r = 0; r < rounds + 3; ++r) {
    double a = time_ms([&] { (void)capturer.capture(monitor); });
    shm = shm && capturer.last_capture_used_shared_memory();
    double b = time_ms([&] {
      auto v = companion::capture_screen_if_changed(capturer, memory, 0, std::nullopt);
      if (!v || !v->is_null()) std::abort();  // the screen did not change
    });
    double c = time_ms([&] {
      if (!companion::capture_screen(capturer, 0)) std::abort();
    });
    if (r < 3) continue;  // warm-up
    copy.push_back(a);
    check.push_back(b);
    full.push_back(c);
  }
  const Stats sc = stats(copy), sk = stats(check), sf = stats(full);
  std::printf("%ux%u (%s copy, %d rounds)\n", width, height, shm ? "MIT-SHM" : "GetImage", rounds);
  std::printf("  copy alone             median %6.2f ms  [q1 %6.2f  q3 %6.2f]\n", sc.median, sc.q1, sc.q3);
  std::printf("  change check           median %6.2f ms  [q1 %6.2f  q3 %6.2f]  %.2fx the copy\n", sk.median, sk.q1,
              sk.q3, sk.median / sc.median);
  std::printf("  capture+resize+jpeg+b64 median %6.2f ms  [q1 %6.2f  q3 %6.2f]  %.2fx the copy\n", sf.median, sf.q1,
              sf.q3, sf.median / sc.median);
  return 0;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The cursor follower while the pointer rests: the cost of one pass, and
// the share of a core its loop takes against a loop that only wakes every
// 16 ms (what any poller at that period costs before doing anything).
int run_follower(int rounds) {
  PrivateServer server;
  if (!start_server(server, 1920, 1080)) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  ::setenv("DISPLAY", server.name.c_str(), 1);
  auto watch = platform::x11::X11PointerWatchSource().open();
  if (!watch) {
    std::fprintf(stderr, "%s\n", watch.message().c_str());
    return 1;
  }
  int events = 0;
  companion::CursorFollower follower(**watch, nullptr, [&](const char*, const Json&) { ++events; });
  follower.pass();  // the first pass reports where the pointer starts
  constexpr int kPasses = 1000;
  std::vector<double> pass_us;
  for (int r = 0; r < rounds; ++r)
    pass_us.push_back(time_ms([&] {
                        for (int i = 0; i < kPasses; ++i) follower.pass(std::chrono::milliseconds(0));
                      }) * 1000.0 / kPasses);
  const Stats sp = stats(pass_us);

  // Whole loops, each for two seconds on a thread of its own, interleaved.
  auto loop_cpu = [&](bool with_pass) {
    double share = 0;
    std::thread([&] {
      const double c0 = thread_cpu_ms();
      const auto t0 = Clock::now();
      while (Clock::now() - t0 < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(companion::kFollowerPeriod);
        if (with_pass) follower.pass(companion::kFollowerIdleWait);
      }
      const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      share = (thread_cpu_ms() - c0) / wall * 100.0;
    }).join();
    return share;
  };
  std::vector<double> ours, bare;
  const int loops = std::max(3, rounds / 10);
  for (int r = 0; r < loops; ++r) {
    if (r % 2) {
      bare.push_back(loop_cpu(false));
      ours.push_back(loop_cpu(true));
    } else {
      ours.push_back(loop_cpu(true));
      bare.push_back(loop_cpu(false));
    }
  }
  const Stats so = stats(ours), sb = stats(bare);
  std::printf("cursor follower, pointer at rest (%d rounds of %d passes, %d loops of 2 s)\n", rounds, kPasses, loops);
  std::printf("  one pass               median %7.3f us  [q1 %7.3f  q3 %7.3f]  (goal <= 500 us)\n", sp.median,
              sp.q1, sp.q3);
  std::printf("  follower loop CPU      median %7.3f %% of a core  [q1 %7.3f  q3 %7.3f]  (goal <= 1 %%)\n",
              so.median, so.q1, so.q3);
  std::printf("  16 ms wake-ups alone   median %7.3f %% of a core  [q1 %7.3f  q3 %7.3f]  ratio %.2f\n", sb.median,
              sb.q1, sb.q3, sb.median > 0 ? so.median / sb.median : 0.0);
  std::printf("  events sent at rest    %d (1: where the pointer started)\n", events);
  return events == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "follower")
    return run_follower(argc > 2 ? std::max(5, std::atoi(argv[2])) : 30);
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
  int rc = run(1920, 1080, rounds);
  rc |= run(3840, 2160, rounds);
  return rc;
}
