// How long a key press takes to become a queued hold-to-talk event: through
// the keyboard watch (raw key events into the poller's channel) and through
// the poller alone (the keyboard's state read after 16 ms without a report).
// Both machines see the same presses, sent through XTest from a connection
// of their own on a private Xvfb, while another thread keeps a core busy.
// Prints the median, the 99th percentile and the spread of each path.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/keyboard_gesture.hpp"
#include "core/child_process.hpp"
#include "platform/x11_input/x11_keyboard_watch.hpp"
#include "platform/x11_input/x11_synthetic_input.hpp"
#include "shell/gesture_channels.hpp"

using namespace zem;
using namespace zem::automation;
using Clock = std::chrono::steady_clock;

namespace {

struct Stamp {
  std::mutex mu;
  std::optional<Clock::time_point> at;
  void set() {
    std::lock_guard lock(mu);
    if (!at) at = Clock::now();
  }
  std::optional<Clock::time_point> get() {
    std::lock_guard lock(mu);
    return at;
  }
  void reset() {
    std::lock_guard lock(mu);
    at.reset();
  }
};

// A poller thread as the app runs it: key reports when they come, the
// keyboard's state after each quiet 16 ms.
struct Path {
  shell::Channel<GestureKeyEvent>::Sender tx;
  shell::Channel<GestureKeyEvent>::Receiver rx;
  Stamp started, released;
  std::shared_ptr<platform::x11::X11KeyboardState> state = std::make_shared<platform::x11::X11KeyboardState>();
  std::unique_ptr<GestureMachine> machine;

  Path() : Path(shell::Channel<GestureKeyEvent>::make()) {}
  explicit Path(std::pair<shell::Channel<GestureKeyEvent>::Sender, shell::Channel<GestureKeyEvent>::Receiver> p)
      : tx(std::move(p.first)), rx(std::move(p.second)) {
    GestureEnv env;
    env.physical = [this]() -> std::optional<PhysicalKeys> {
      auto held = state->read();
      if (!held) return std::nullopt;
      return PhysicalKeys{held->ctrl, held->shift, held->escape};
    };
    env.queue = [this](std::string_view name, Json) {
      if (name == "elvy:hold-it:voice-start") started.set();
      if (name == "elvy:hold-it:release") released.set();
    };
    machine = std::make_unique<GestureMachine>(env);
    std::thread([this] {
      for (;;) {
        if (auto ev = rx.recv_for(kPollInterval)) {
          machine->on_key_event(*ev);
          continue;
        }
        machine->on_poll_timeout();
      }
    }).detach();
  }
};

double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

std::string start_xvfb(std::shared_ptr<ChildProcess>& server) {
  SpawnOptions o;
  o.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"};
  o.env = environment_with({});
  o.stderr_mode = OutputMode::kNull;
  auto child = ChildProcess::spawn(o);
  if (!child) return "";
  server = *child;
  auto out = server->take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  return line.empty() ? "" : ":" + line;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 200;
  std::shared_ptr<ChildProcess> server;
  const std::string display = start_xvfb(server);
  if (display.empty()) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  ::setenv("DISPLAY", display.c_str(), 1);

  std::atomic<bool> stop{false};
  std::thread load([&] {
    volatile std::uint64_t x = 0;
    while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
  });

  Path hook, poller;
  std::atomic<bool> listening{false};
  std::thread([&] {
    platform::x11::X11KeyboardWatch watch;
    (void)watch.run([&] { listening = true; },
                    [&](const platform::KeyReport& r) {
                      if (auto ev = gesture_report(r, false)) hook.tx.send(*ev);
                    });
  }).detach();
  while (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  platform::x11::X11SyntheticInput keyboard;
  const std::uint32_t ctrl = platform::keysym::kControlL, shift = platform::keysym::kShiftL;
  auto send = [&](std::uint32_t sym, bool down) {
    if (!keyboard.key(sym, down)) std::abort();
  };
  auto wait_both = [&](Stamp& a, Stamp& b) {
    const auto end = Clock::now() + std::chrono::seconds(2);
    while ((!a.get() || !b.get()) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return a.get() && b.get();
  };
  std::vector<double> hook_ms, poll_ms;
  std::srand(7);
  for (int r = 0; r < rounds; ++r) {
    hook.started.reset();
    poller.started.reset();
    hook.released.reset();
    poller.released.reset();
    send(ctrl, true);
    // Land anywhere within the poller's 16 ms cycle.
    std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 16000));
    const auto t0 = Clock::now();
    send(shift, true);
    if (!wait_both(hook.started, poller.started)) {
      std::fprintf(stderr, "round %d: no start\n", r);
      return 1;
    }
    hook_ms.push_back(std::chrono::duration<double, std::milli>(*hook.started.get() - t0).count());
    poll_ms.push_back(std::chrono::duration<double, std::milli>(*poller.started.get() - t0).count());
    send(shift, false);
    send(ctrl, false);
    if (!wait_both(hook.released, poller.released)) {
      std::fprintf(stderr, "round %d: no release\n", r);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // every key up at a poll
  }
  stop = true;
  load.join();
  std::printf("key press to queued voice-start, %d rounds, one other core busy\n", rounds);
  std::printf("  keyboard watch  median %6.2f ms  p99 %6.2f ms  [q1 %6.2f  q3 %6.2f  max %6.2f]  (goal p99 <= 5 ms)\n",
              pct(hook_ms, 0.5), pct(hook_ms, 0.99), pct(hook_ms, 0.25), pct(hook_ms, 0.75), pct(hook_ms, 1));
  std::printf("  poller alone    median %6.2f ms  p99 %6.2f ms  [q1 %6.2f  q3 %6.2f  max %6.2f]  (goal <= 32 ms)\n",
              pct(poll_ms, 0.5), pct(poll_ms, 0.99), pct(poll_ms, 0.25), pct(poll_ms, 0.75), pct(poll_ms, 1));
  std::printf("  ratio of medians poller/watch %.1fx\n", pct(poll_ms, 0.5) / pct(hook_ms, 0.5));
  std::fflush(stdout);
  std::_Exit(0);  // the watch thread blocks in the X connection for good
}
