// Events at a bounded rate without losing the last one: for streams where
// each event supersedes the one before (progress lines), so a producer that
// never pauses cannot flood whoever receives them.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "core/json.hpp"

namespace zem {

// The first event goes at once. One that comes sooner than `interval` after
// the last one sent waits, replacing any event already waiting; the waiting
// one goes when `tick` finds its time has come, or at `flush`. Events are
// sent in the order they came, never two at once. An interval of zero sends
// every event as it comes.
class CoalescingSender {
 public:
  using Clock = std::chrono::steady_clock;

  CoalescingSender(std::chrono::milliseconds interval, std::function<void(const Json&)> send);

  void offer(Json event);
  void tick();
  void flush();

 private:
  void send_locked(const Json& event, Clock::time_point now);

  const std::chrono::milliseconds interval_;
  const std::function<void(const Json&)> send_;
  std::mutex mu_;
  std::optional<Clock::time_point> last_sent_;
  std::optional<Json> waiting_;
};

}  // namespace zem
