#include "core/event_pacer.hpp"

#include <algorithm>
#include <thread>

namespace zem {

EventPacer::EventPacer(double per_second, double burst)
    : per_second_(per_second), burst_(std::max(1.0, burst)), turns_(burst_), refilled_(Clock::now()) {}

void EventPacer::wait_turn() {
  for (;;) {
    const auto now = Clock::now();
    turns_ = std::min(burst_, turns_ + std::chrono::duration<double>(now - refilled_).count() * per_second_);
    refilled_ = now;
    if (turns_ >= 1) {
      turns_ -= 1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>((1 - turns_) / per_second_));
  }
}

}  // namespace zem
