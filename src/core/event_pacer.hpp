// Events at a bounded rate with none dropped: for streams where every event
// is content (the lines of a run's output), so a child that prints without
// pause cannot flood the web views with them.
#pragma once

#include <chrono>

namespace zem {

// A thousand lines a second reach a view after a burst of five hundred:
// far more than anyone reads, and a small share of what a child writing
// without pause would send (over a hundred thousand a second).
inline constexpr double kLineEventsPerSecond = 1000;
inline constexpr double kLineEventBurst = 500;

// A bucket of `burst` turns refilled at `per_second`: `wait_turn` takes one,
// waiting for it when none is left. A reader that waits leaves its pipe to
// fill, so the child waits in turn; nothing is lost. One reader at a time.
class EventPacer {
 public:
  explicit EventPacer(double per_second = kLineEventsPerSecond, double burst = kLineEventBurst);
  void wait_turn();

 private:
  using Clock = std::chrono::steady_clock;
  const double per_second_, burst_;
  double turns_;
  Clock::time_point refilled_;
};

}  // namespace zem
