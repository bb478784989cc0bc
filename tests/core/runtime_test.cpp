/*
 * Exercises the command thread, the growing worker pool, the timers and the process table, and the
 * release of a Runtime from one of its own tasks. Latches and atomics carry the results from the
 * pool threads back to the test thread, which waits on them before it checks.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "core/process_table.hpp"

namespace zem {
namespace runtime_test {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, CommandThreadRunsInOrderOneAtATime) {
  SerialExecutor serial("test-serial");
  std::vector<int> order;
  std::mutex mu;
  std::atomic<int> running{0}, max_running{0};
  std::latch done(50);
  for (int i = 0; i < 50; ++i) {
    // The loop may move on before the task runs, so i is copied; the other captures are locals
    // that done.wait() keeps alive.
    serial.post([&, i] {
      int now = ++running;
      max_running = std::max(max_running.load(), now);
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      --running;
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(max_running.load(), 1);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(Runtime, WorkersGrowSoBlockedBodiesDoNotStarveOthers) {
  ThreadPool pool("test-pool", 1, 64, 200ms);
  constexpr int kBlocked = 20;
  std::atomic<int> started{0};
  std::latch release(1);
  for (int i = 0; i < kBlocked; ++i) {
    pool.post([&] {
      ++started;
      release.wait();
    });
  }
  // Every blocked body starts although each one waits.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The deadline turns a pool that does not grow into a failed check instead of a hang.
  while (started.load() < kBlocked && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  // EXPECT rather than ASSERT, because the bodies must still be released below when too few have
  // started.
  EXPECT_EQ(started.load(), kBlocked);
  // Comes before shutdown, since a body still waiting on the latch could not finish.
  release.count_down();
  pool.shutdown();
}

TEST(Runtime, TimersFireOnceAndCanBeCancelled) {
  ThreadPool pool("test-timer", 1, 4);
  TimerQueue timers(pool);
  std::atomic<int> fired{0};
  std::latch one(1);
  timers.after(10ms, [&] {
    ++fired;
    one.count_down();
  });
  // Adds 100 so that a stray firing shows: 1 is the expected total, 101 would mean the cancelled
  // timer ran.
  auto cancelled = timers.after(50ms, [&] { fired += 100; });
  EXPECT_TRUE(timers.cancel(cancelled));
  one.wait();
  // Outlasts the 50 ms of the cancelled timer, which would have fired by now.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(timers.cancel(cancelled));
}

TEST(Runtime, SpawnBlockingCarriesTheValue) {
  Runtime rt;
  EXPECT_EQ(rt.spawn_blocking([] { return 41 + 1; }).get(), 42);
}

struct FakeProcess : RunningProcess {
  explicit FakeProcess(std::uint32_t p) : id(p) {}
  std::uint32_t pid() const override { return id; }
  void kill_tree() override { ++kills; }
  std::uint32_t id;
  int kills = 0;
};

TEST(ProcessTable, CancelAndOwnEntryRemoval) {
  ProcessTable table;
  auto first = std::make_shared<FakeProcess>(10);
  auto second = std::make_shared<FakeProcess>(11);
  EXPECT_FALSE(table.cancel("never-ran"));

  table.insert("a", first);
  table.insert("a", second);  // a second run under the same id
  // A false return leaves the second run's entry in place, so the cancel below reaches pid 11.
  EXPECT_FALSE(table.remove_if_same("a", first.get()));  // the first run ends: not its entry any more
  EXPECT_EQ(table.pid_of("a"), 11u);
  EXPECT_TRUE(table.cancel("a"));
  EXPECT_EQ(second->kills, 1);
  EXPECT_EQ(first->kills, 0);
  EXPECT_EQ(table.size(), 0u);

  table.insert("b", first);
  table.insert("c", second);
  EXPECT_TRUE(table.cancel("b"));
  EXPECT_EQ(table.pid_of("c"), 11u);  // cancelled independently
}

}  // namespace
}  // namespace runtime_test
}  // namespace zem

namespace zem {
namespace runtime_test {
namespace {

TEST(Runtime, ReleasedFromItsOwnTaskDoesNotAbort) {
  auto rt = std::make_shared<Runtime>();
  std::latch done(1);
  // Taken before the move below empties rt; from then on the task holds the only owner.
  auto* raw = rt.get();
  raw->commands().post([rt = std::move(rt), &done]() mutable {
    rt.reset();  // the last owner goes away on the command thread
    done.count_down();
  });
  done.wait();
  SUCCEED();
}

}  // namespace
}  // namespace runtime_test
}  // namespace zem
