// Events at a bounded rate with none dropped: for streams where every event
// is content (the lines of a run's output), so a child that prints without
// pause cannot flood the web views with them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/line_reader.hpp"
#include "core/result.hpp"

namespace zem {

// A thousand events a second reach a view after a burst of five hundred:
// far more than anyone reads, and a small share of what a child writing
// without pause would cause with one event per line (over a hundred
// thousand a second). Line streams batch the lines that arrive while they
// wait for a turn (read_paced_line_batches), so the bound holds for events
// however many lines a second the child writes.
inline constexpr double kLineEventsPerSecond = 1000;
inline constexpr double kLineEventBurst = 500;

// A bucket of `burst` turns refilled at `per_second`: `wait_turn` takes one,
// waiting for it when none is left. A reader that waits leaves its pipe to
// fill, so the child waits in turn; nothing is lost. One reader at a time.
class EventPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventPacer(double per_second = kLineEventsPerSecond, double burst = kLineEventBurst);
  void wait_turn();
  // Takes a turn when one is left, without waiting.
  bool try_turn();
  // How long until the next turn (zero when one is left).
  Clock::duration until_turn();

 private:
  void refill();
  const double per_second_, burst_;
  double turns_;
  Clock::time_point refilled_;
};

// At most this much text in one batch; a reader whose batch is this full
// waits for its turn without reading on, so the child waits on its pipe.
inline constexpr std::size_t kLineBatchBytes = 1u << 20;

// The pipe size a line stream asks for, and its reads.
inline constexpr std::size_t kLinePipeBytes = 1u << 20;

// A batch of lines: their text joined with "\n" (no line holds a line
// ending) and how many there are (at least one; "" is one empty line).
struct LineBatch {
  std::string_view text;
  std::size_t lines = 0;
};

// Reads `fd` to its end (like read_lines) and hands its lines on in
// batches, one batch per pacer turn: the lines of a read that finds a turn
// free go at once; the lines that arrive while the reader waits for the
// next turn join one batch. Fails only when a read fails, after the lines
// read before it went out.
Status read_paced_line_batches(int fd, EventPacer& pacer, const std::function<void(const LineBatch&)>& on_batch,
                               LineReaderOptions options = {});

}  // namespace zem
