// The runtime: where work runs.
//
//  * workers   asynchronous command bodies and background tasks. Bodies may
//              wait (processes, network), so the pool grows on demand and
//              idle threads beyond the minimum retire.
//  * blocking  long blocking jobs (process waits, captures, system queries).
//  * commands  one thread that runs synchronous commands one at a time, in
//              the order they arrive, so the window thread never blocks.
//  * timers    delayed tasks, run on the workers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/task.hpp"

namespace zem {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(Task task) = 0;
};

// Runs tasks at once on the calling thread (tests, tools).
class InlineExecutor final : public Executor {
 public:
  void post(Task task) override { task(); }
};

class ThreadPool final : public Executor {
 public:
  ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(Task task) override;
  // Finishes queued tasks, then waits for every thread (but the caller's own).
  void shutdown();
  std::size_t thread_count() const;
  bool on_own_thread() const;

 private:
  void spawn_locked();
  void run();

  const std::string name_;
  const std::size_t min_threads_, max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable all_done_;
  std::deque<Task> queue_;
  // Threads are detached; shutdown waits until the live count drops to zero.
  std::size_t live_ = 0, idle_ = 0, started_ = 0;
  bool stopping_ = false;
};

class SerialExecutor final : public Executor {
 public:
  explicit SerialExecutor(std::string name);
  ~SerialExecutor() override;
  void post(Task task) override;
  void shutdown();
  bool on_this_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();
  const std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = std::uint64_t;

  explicit TimerQueue(Executor& target);
  ~TimerQueue();
  TimerId after(Clock::duration delay, Task task);
  // True when the timer had not fired yet.
  bool cancel(TimerId id);
  void shutdown();

 private:
  void run();
  Executor& target_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, TimerId> due_;
  std::map<TimerId, std::pair<Clock::time_point, Task>> tasks_;
  TimerId next_id_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

class Runtime {
 public:
  Runtime();
  ~Runtime();

  Executor& workers() { return *workers_; }
  Executor& blocking() { return *blocking_; }
  SerialExecutor& commands() { return *commands_; }
  TimerQueue& timers() { return *timers_; }

  void spawn(Task task) { workers_->post(std::move(task)); }
  bool on_own_thread() const;

  // Runs `fn` on the blocking pool; the future carries its value.
  template <typename F>
  auto spawn_blocking(F fn) -> std::future<decltype(fn())> {
    using R = decltype(fn());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    blocking_->post([promise, fn = std::move(fn)]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    });
    return future;
  }

  void shutdown();

 private:
  // Held by pointer so a runtime released from one of its own threads can
  // leave its executors running instead of destroying them under that thread.
  std::unique_ptr<ThreadPool> workers_;
  std::unique_ptr<ThreadPool> blocking_;
  std::unique_ptr<SerialExecutor> commands_;
  std::unique_ptr<TimerQueue> timers_;
};

// Every thread the runtime starts calls the registered hook first (the fatal
// error handler uses it to give each thread its own signal stack).
using ThreadStartHook = void (*)();
void set_thread_start_hook(ThreadStartHook hook);
void run_thread_start_hook();
void set_current_thread_name(const std::string& name);

}  // namespace zem
