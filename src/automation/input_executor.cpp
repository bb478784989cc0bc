#include "automation/input_executor.hpp"

#include <atomic>
#include <future>
#include <limits>

namespace zem::automation {

namespace {

// Monotonic nanoseconds until which synthetic keys count as ours.
std::atomic<std::int64_t> g_own_input_until{0};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool own_synthetic_input_recent() { return now_ns() < g_own_input_until.load(); }

struct InputExecutor::Pending {
  std::function<Status(InputSteps&)> job;
  std::promise<Status> done;
};

InputExecutor::InputExecutor(std::shared_ptr<platform::SyntheticInput> input, InputSteps::Sleep sleep)
    : input_(std::move(input)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  thread_ = std::thread([this] { loop(); });
}

InputExecutor::~InputExecutor() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status InputExecutor::run(std::function<Status(InputSteps&)> job) {
  auto pending = std::make_shared<Pending>();
  pending->job = std::move(job);
  auto result = pending->done.get_future();
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(pending);
  }
  cv_.notify_one();
  return result.get();
}

void InputExecutor::loop() {
  bool map_lent = false;
  for (;;) {
    std::shared_ptr<Pending> next;
    {
      std::unique_lock lock(mu_);
      // Key codes lent for characters the keymap lacks go back once the
      // clients have had a while to read the last job's events.
      if (map_lent && !cv_.wait_for(lock, 2 * kSyntheticEcho, [&] { return stopping_ || !jobs_.empty(); })) {
        lock.unlock();
        input_->restore_keyboard_map();
        map_lent = false;
        lock.lock();
      }
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) {
        lock.unlock();
        input_->restore_keyboard_map();
        return;
      }
      next = jobs_.front();
      jobs_.pop_front();
    }
    g_own_input_until.store(std::numeric_limits<std::int64_t>::max());
    InputSteps steps(*input_, sleep_);
    Status result = next->job(steps);
    // Every event reaches the server before the marker starts running out.
    (void)input_->flush();
    g_own_input_until.store(now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(kSyntheticEcho).count());
    map_lent = true;
    next->done.set_value(std::move(result));
  }
}

}  // namespace zem::automation
