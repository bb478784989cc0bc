// The process-wide objects the keyboard-gesture threads share: the app
// handle they emit through, the gesture timing record, and two unbounded
// channels whose sending ends can be stored once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "automation/keyboard_gesture.hpp"
#include "core/json.hpp"

namespace zem::ipc {
class AppHandle;
}

namespace zem::shell {

// An unbounded multi-producer channel. Receivers see the end once every
// sender is gone.
template <typename T>
class Channel {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    int senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { add(1); }
    Sender(const Sender& o) : s_(o.s_) { add(1); }
    Sender& operator=(const Sender&) = delete;
    ~Sender() { add(-1); }
    void send(T value) const {
      std::lock_guard lock(s_->mu);
      s_->queue.push_back(std::move(value));
      s_->cv.notify_one();
    }

   private:
    void add(int d) {
      std::lock_guard lock(s_->mu);
      s_->senders += d;
      if (s_->senders == 0) s_->cv.notify_all();
    }
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    // The next value; nullopt once every sender is gone and the queue is empty.
    std::optional<T> recv() {
      std::unique_lock lock(s_->mu);
      s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
      return pop_locked();
    }
    // Waits at most `timeout`; nullopt on time-out or end.
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
      std::unique_lock lock(s_->mu);
      s_->cv.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
      return pop_locked();
    }
    bool closed() {
      std::lock_guard lock(s_->mu);
      return s_->queue.empty() && s_->senders == 0;
    }

   private:
    std::optional<T> pop_locked() {
      if (s_->queue.empty()) return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      return v;
    }
    std::shared_ptr<Shared> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<Shared>();
    return {Sender(s), Receiver(s)};
  }
};

using GestureEvent = std::pair<std::string, Json>;  // event name, payload

using GestureChannel = Channel<GestureEvent>;
// Key reports from the keyboard watch to the key-state poller.
using KeyChannel = Channel<automation::GestureKeyEvent>;
using GestureReceiver = GestureChannel::Receiver;
using KeyReceiver = KeyChannel::Receiver;

// A slot that accepts one value for the life of the process.
template <typename T>
class OnceSlot {
 public:
  // False (and `value` dropped) when the slot is already set.
  bool set(T value) {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_.emplace(std::move(value));
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
};

// Reset by the setup; the gesture decisions themselves are kept by the
// machine the poller drives (automation/keyboard_gesture.hpp).
struct GestureTimingState {
  using Instant = std::chrono::steady_clock::time_point;
  std::optional<Instant> ctrl_down_at, ctrl_up_at, shift_down_at, hold_started_at;
  bool ctrl_alone = false, double_tap_armed = false, hold_cancelled = false;
};

struct GestureGlobals {
  std::mutex app_mu;
  std::shared_ptr<ipc::AppHandle> app;
  std::mutex timing_mu;
  GestureTimingState timing;
  OnceSlot<GestureChannel::Sender> gesture_event_channel;
  OnceSlot<KeyChannel::Sender> key_event_channel;
};

GestureGlobals& gesture_globals();

}  // namespace zem::shell
