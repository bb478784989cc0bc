/*
 * Drives ProcessTable with fake processes that count kills, so no real child is started. A run
 * reserves its id first, hands over its process with attach and ends with release, while a cancel
 * may come before or after the attach. The slot keeps each run apart from a later one that uses
 * the same id.
 */
#include "core/process_table.hpp"

#include <atomic>

#include <gtest/gtest.h>

namespace zem {
namespace process_table_test {
namespace {

class FakeProcess final : public RunningProcess {
 public:
  explicit FakeProcess(std::uint32_t pid) : pid_(pid) {}
  std::uint32_t pid() const override { return pid_; }
  void kill_tree() override { ++kills; }
  std::atomic<int> kills{0};

 private:
  std::uint32_t pid_;
};

TEST(ProcessTable, CancelWhileARunIsStartingIsNotLost) {
  ProcessTable table;
  auto slot = table.reserve("run-1");
  EXPECT_FALSE(table.pid_of("run-1").has_value());
  EXPECT_TRUE(table.cancel("run-1"));   // the child does not exist yet
  EXPECT_FALSE(table.cancel("run-1"));  // the entry is gone
  auto child = std::make_shared<FakeProcess>(10);
  // The slot outlives its entry: attach sees the earlier cancel, kills the late child once and
  // returns false.
  EXPECT_FALSE(table.attach(slot, child));
  EXPECT_EQ(child->kills, 1);
  EXPECT_TRUE(table.cancelled(slot));
  EXPECT_FALSE(table.release(slot));
  EXPECT_EQ(table.size(), 0u);
}

TEST(ProcessTable, AnEndingRunRemovesOnlyItsOwnEntry) {
  ProcessTable table;
  auto first = table.reserve("same");
  auto a = std::make_shared<FakeProcess>(1);
  ASSERT_TRUE(table.attach(first, a));
  auto second = table.reserve("same");
  auto b = std::make_shared<FakeProcess>(2);
  ASSERT_TRUE(table.attach(second, b));

  // False means that the entry now belongs to the second slot and was left alone.
  EXPECT_FALSE(table.release(first));  // the first run ends
  EXPECT_EQ(table.pid_of("same"), 2u);  // the second stays cancellable
  EXPECT_TRUE(table.cancel("same"));
  EXPECT_EQ(b->kills, 1);
  EXPECT_EQ(a->kills, 0);
  EXPECT_FALSE(table.release(second));
}

TEST(ProcessTable, InsertTakeAndRemoveIfSame) {
  ProcessTable table;
  auto a = std::make_shared<FakeProcess>(1);
  auto b = std::make_shared<FakeProcess>(2);
  table.insert("x", a);
  table.insert("x", b);  // replaces
  // The entry holds b by now, so the pointer does not match and nothing is removed.
  EXPECT_FALSE(table.remove_if_same("x", a.get()));
  EXPECT_EQ(table.pid_of("x"), 2u);
  EXPECT_EQ(table.take("x"), b);
  EXPECT_EQ(table.take("x"), nullptr);
  EXPECT_FALSE(table.cancel("unknown"));
}

}  // namespace
}  // namespace process_table_test
}  // namespace zem
