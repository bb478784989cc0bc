// The post history survives the process being killed at any moment of a
// run of new posts, claims and outcomes: this test binary runs itself as the
// writer and kills it with SIGKILL at random times.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/post_jobs.hpp"
#include "core/hex.hpp"
#include "bridge/writer_process.hpp"
#include "support/test_env.hpp"

namespace zem::test {
namespace post_crash_test {
using namespace zem::bridge;
namespace {

namespace fs = std::filesystem;

constexpr char kDirVariable[] = "ZEM_POST_WRITER_DIR";

TEST(PostWriter, PublishesUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  if (!dir) GTEST_SKIP() << "run by the crash test only";
  PostJobStore store;
  ASSERT_TRUE(load_post_history(store, dir));
  for (unsigned n = 0;; ++n) {
    auto job = std::make_shared<PostJob>();
    job->status = PostStatus{random_hex(16), "queued", "waiting", std::nullopt};
    job->image = "image bytes";
    job->account_id = "alice";
    {
      std::lock_guard lock(store.jobs_mu);
      ASSERT_TRUE(append_post_history(store, *job));
      store.jobs.push_back(job);
      if (store.jobs.size() > kPostJobsKept) store.jobs.erase(store.jobs.begin());
    }
    auto claimed = claim_post(store, "alice", dir);
    ASSERT_TRUE(claimed && claimed->is_object()) << (claimed ? "" : claimed.message());
    ASSERT_TRUE(update_post(store, job->status.id, n % 3 ? std::optional<std::string>(std::to_string(n)) : std::nullopt,
                            std::string("refused")));
  }
}

pid_t spawn_writer(const fs::path& dir) {
  return spawn_test_process("PostWriter.PublishesUntilKilled", kDirVariable, dir.string());
}

TEST(PostCrash, NoPostComesBackSendableAfterAKill) {
  TempDir tmp;
  std::mt19937 rng(std::random_device{}());
  int recovered_rounds = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t pid = spawn_writer(tmp.path());
    ASSERT_GT(pid, 0);
    // A loaded machine may start the writer late: until one round has got
    // as far as its first write, each round waits a little longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 80 + (recovered_rounds == 0 ? round * 60 : 0)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own in round " << round;

    PostJobStore store;
    auto loaded = load_post_history(store, tmp.path());
    if (!loaded) {
      EXPECT_EQ(loaded.message(),
                "Local post history could not be recovered. Check Instagram before sending another post.");
      continue;
    }
    std::lock_guard lock(store.jobs_mu);
    EXPECT_LE(store.jobs.size(), kPostJobsKept);
    if (!store.jobs.empty()) ++recovered_rounds;
    for (const auto& job : store.jobs) {
      EXPECT_TRUE(job->status.state == "published" || job->status.state == "unconfirmed")
          << round << ": " << post_status_json(job->status);
      EXPECT_EQ(job->status.state == "published", job->status.media_id.has_value());
      EXPECT_TRUE(job->dispatched) << "a recovered post is never claimed again";
    }
  }
  EXPECT_GT(recovered_rounds, 0) << "the writer never got as far as its first post";
}

}  // namespace
}  // namespace post_crash_test
}  // namespace zem::test
