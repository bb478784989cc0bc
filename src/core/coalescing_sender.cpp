/*
 * Holds at most one superseded event back under a single mutex, which stays locked while the
 * callback runs, so the callback must not call into the same sender.
 */
#include "core/coalescing_sender.hpp"

namespace zem {

CoalescingSender::CoalescingSender(std::chrono::milliseconds interval, std::function<void(const Json&)> send)
    : interval_(interval), send_(std::move(send)) {}

void CoalescingSender::send_locked(const Json& event, Clock::time_point now) {
  last_sent_ = now;
  if (send_) send_(event);
}

void CoalescingSender::offer(Json event) {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  if (!last_sent_ || now - *last_sent_ >= interval_) {
    // Without this reset a later tick would send an older event after this newer one. With a 100
    // ms interval: sent at 0, one waits from 40, and an offer at 120 before any tick replaces it.
    waiting_.reset();
    send_locked(event, now);
  } else {
    waiting_ = std::move(event);
  }
}

void CoalescingSender::tick() {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  if (waiting_ && (!last_sent_ || now - *last_sent_ >= interval_)) {
    Json event = std::move(*waiting_);
    waiting_.reset();
    send_locked(event, now);
  }
}

void CoalescingSender::flush() {
  std::lock_guard lock(mu_);
  if (!waiting_) return;
  Json event = std::move(*waiting_);
  waiting_.reset();
  send_locked(event, Clock::now());
}

}  // namespace zem
