// How much the motion check and a full capture cost over the copy of the
// screen they cannot avoid. Rounds interleave the three jobs on one busy
// screen; medians and the spread (quartiles) of each, and the ratio of the
// medians to the copy alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>
#include <vector>

#include "companion/screen_vision.hpp"
#include "core/child_process.hpp"
#include "platform/x11_capture/x11_screen_capturer.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
  int rc = run(1920, 1080, rounds);
  rc |= run(3840, 2160, rounds);
  return rc;
}
