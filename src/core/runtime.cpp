#include "core/runtime.hpp"

#include <pthread.h>

namespace zem {

namespace {
std::atomic<ThreadStartHook> g_thread_start_hook{nullptr};
}

void set_thread_start_hook(ThreadStartHook hook) { g_thread_start_hook.store(hook); }

void run_thread_start_hook() {
  if (auto hook = g_thread_start_hook.load()) hook();
}

void set_current_thread_name(const std::string& name) {
  // The kernel keeps 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// ---------------------------------------------------------------------------

ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)),
      min_threads_(min_threads),
      max_threads_(max_threads < 1 ? 1 : max_threads),
      idle_timeout_(idle_timeout) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < min_threads_; ++i) spawn_locked();
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::spawn_locked() {
  ++live_;
  ++started_;
  std::thread([this] { run(); }).detach();
}

void ThreadPool::post(Task task) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && live_ < max_threads_) spawn_locked();
  cv_.notify_one();
}

void ThreadPool::run() {
  run_thread_start_hook();
  {
    std::lock_guard lock(mu_);
    set_current_thread_name(name_ + "-" + std::to_string(started_));
  }
  std::unique_lock lock(mu_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, idle_timeout_,
                               [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke && live_ > min_threads_) break;  // retire an idle extra thread
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = Task();  // release captures outside the lock
    lock.lock();
  }
  --live_;
  if (live_ == 0) all_done_.notify_all();
}

void ThreadPool::shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  all_done_.wait(lock, [&] { return live_ == 0; });
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mu_);
  return live_;
}

// ---------------------------------------------------------------------------

SerialExecutor::SerialExecutor(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { run(); });
}

SerialExecutor::~SerialExecutor() { shutdown(); }

void SerialExecutor::post(Task task) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  cv_.notify_one();
}

void SerialExecutor::run() {
  run_thread_start_hook();
  set_current_thread_name(name_);
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) break;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = Task();
    lock.lock();
  }
}

void SerialExecutor::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable() && !on_this_thread()) thread_.join();
}

// ---------------------------------------------------------------------------

TimerQueue::TimerQueue(Executor& target) : target_(target) {
  thread_ = std::thread([this] { run(); });
}

TimerQueue::~TimerQueue() { shutdown(); }

TimerQueue::TimerId TimerQueue::after(Clock::duration delay, Task task) {
  std::lock_guard lock(mu_);
  TimerId id = next_id_++;
  auto when = Clock::now() + delay;
  due_.emplace(when, id);
  tasks_.emplace(id, std::make_pair(when, std::move(task)));
  cv_.notify_all();
  return id;
}

bool TimerQueue::cancel(TimerId id) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  auto range = due_.equal_range(it->second.first);
  for (auto d = range.first; d != range.second; ++d) {
    if (d->second == id) {
      due_.erase(d);
      break;
    }
  }
  tasks_.erase(it);
  return true;
}

void TimerQueue::run() {
  run_thread_start_hook();
  set_current_thread_name("zem-timers");
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    if (first->first > Clock::now()) {
      cv_.wait_until(lock, first->first);
      continue;
    }
    TimerId id = first->second;
    due_.erase(first);
    auto node = tasks_.extract(id);
    if (node.empty()) continue;
    Task task = std::move(node.mapped().second);
    lock.unlock();
    target_.post(std::move(task));
    lock.lock();
  }
}

void TimerQueue::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// ---------------------------------------------------------------------------

Runtime::Runtime()
    : workers_("zem-worker", 2, 256),
      blocking_("zem-blocking", 0, 512),
      commands_("zem-commands"),
      timers_(workers_) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  timers_.shutdown();
  commands_.shutdown();
  workers_.shutdown();
  blocking_.shutdown();
}

}  // namespace zem
