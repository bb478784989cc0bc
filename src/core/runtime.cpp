#include "core/runtime.hpp"

#include <pthread.h>

namespace zem {

namespace {
std::atomic<ThreadStartHook> g_thread_start_hook{nullptr};
// The pool whose thread this is, so a pool shut down from one of its own
// tasks does not wait for itself.
thread_local const ThreadPool* t_current_pool = nullptr;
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
  // Threads start with the first tasks (post spawns while none is idle), so
  // a short-lived process that never uses the pool starts none; the minimum
  // only keeps started threads from retiring.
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
  t_current_pool = this;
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
  all_done_.notify_all();
}

void ThreadPool::shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  const std::size_t self = t_current_pool == this ? 1 : 0;
  all_done_.wait(lock, [&] { return live_ <= self; });
}

bool ThreadPool::on_own_thread() const { return t_current_pool == this; }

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
  if (!thread_.joinable()) return;
  if (on_this_thread())
    thread_.detach();  // shut down from one of its own tasks: it ends after this task
  else
    thread_.join();
}

// ---------------------------------------------------------------------------

// The thread starts with the first timer (most short-lived processes set none).
TimerQueue::TimerQueue(Executor& target) : target_(target) {}

TimerQueue::~TimerQueue() { shutdown(); }

TimerQueue::TimerId TimerQueue::after(Clock::duration delay, Task task) {
  std::lock_guard lock(mu_);
  if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { run(); });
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
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

// ---------------------------------------------------------------------------

Runtime::Runtime()
    : workers_(std::make_unique<ThreadPool>("zem-worker", 2, 256)),
      blocking_(std::make_unique<ThreadPool>("zem-blocking", 0, 512)),
      commands_(std::make_unique<SerialExecutor>("zem-commands")),
      timers_(std::make_unique<TimerQueue>(*workers_)) {}

bool Runtime::on_own_thread() const {
  return workers_->on_own_thread() || blocking_->on_own_thread() || commands_->on_this_thread();
}

Runtime::~Runtime() {
  if (on_own_thread()) {
    // The last owner let go from inside one of our tasks: the executors
    // cannot be torn down under that task, so they are left to wind down.
    (void)workers_.release();
    (void)blocking_.release();
    (void)commands_.release();
    (void)timers_.release();
    return;
  }
  shutdown();
}

void Runtime::shutdown() {
  timers_->shutdown();
  commands_->shutdown();
  workers_->shutdown();
  blocking_->shutdown();
}

}  // namespace zem
