// Claims and outcomes of one post from many threads at once: exactly one
// claim wins (also built under ThreadSanitizer).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/post_jobs.hpp"
#include "core/hex.hpp"
#include "support/test_env.hpp"

namespace zem::test {
namespace post_concurrency_test {
using namespace zem::bridge;
namespace {

// Each round queues one post and lets sixteen threads poll, claim and report on it at once. The
// earlier round's post is already published by then, so a claim can only win the new one.
TEST(PostConcurrency, ParallelClaimsHandThePostOutOnce) {
  TempDir tmp;
  PostJobStore store;
  ASSERT_TRUE(load_post_history(store, tmp.path()));
  for (int round = 0; round < 4; ++round) {
    auto job = std::make_shared<PostJob>();
    job->status = PostStatus{random_hex(16), "queued", "waiting", std::nullopt};
    job->image = std::string(1000, 'i');
    job->account_id = "alice";
    {
      std::lock_guard lock(store.jobs_mu);
      ASSERT_TRUE(append_post_history(store, *job));
      store.jobs.push_back(job);
    }
    std::atomic<int> won{0}, empty{0}, updated{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&, i] {
        (void)has_unclaimed_post(store, std::string("alice"));
        auto claimed = claim_post(store, "alice", tmp.path());
        if (claimed && claimed->is_object()) ++won;
        else if (claimed && claimed->is_null()) ++empty;
        // The winner calls this after its own claim, so at least one update finds the post
        // running. The first success ends that state and the rest are refused.
        if (update_post(store, job->status.id, std::to_string(i), std::nullopt)) ++updated;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(won.load(), 1);
    // Sixteen claims less the winner leave fifteen nulls. A claim that failed with an error would
    // raise neither counter and show up here.
    EXPECT_EQ(empty.load(), 15);
    EXPECT_EQ(updated.load(), 1) << "only the running post takes an outcome, once";
    std::lock_guard lock(store.jobs_mu);
    EXPECT_EQ(job->status.state, "published");
  }
}

}  // namespace
}  // namespace post_concurrency_test
}  // namespace zem::test
