// Approvals, requests and revokes from many threads at once: the limits
// hold and the file always matches memory (also built under
// ThreadSanitizer).
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/pairing.hpp"
#include "core/json.hpp"
#include "support/test_env.hpp"

namespace zem::test {
namespace pairing_concurrency_test {
using namespace zem::bridge;
namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The approvals race for 20 places, so exactly five must be refused, whichever threads they are.
// Checking for room and adding the browser therefore have to be one step.
TEST(PairingConcurrency, TwentyFiveParallelApprovalsTrustTwenty) {
  TempDir tmp;
  PairingStore store;
  ASSERT_TRUE(load_trusted_browsers(store, tmp.path()));
  std::vector<std::string> ids;
  {
    // Twenty-five waiting browsers (more than the route would let wait at
    // once, to race more approvals than there are places).
    std::lock_guard lock(store.pending_mu);
    for (int i = 0; i < 25; ++i) {
      auto p = std::make_shared<PendingPairing>();
      p->request_id = "req-" + std::to_string(i);
      p->account_id = "alice";
      // Each browser gets its own hash, so 25 different browsers compete and none is a repeat.
      p->secret_hash = browser_secret_hash(std::to_string(i));
      p->created = store.now();
      store.pending.push_back(p);
      ids.push_back(p->request_id);
    }
  }
  std::atomic<int> approved{0}, full{0};
  std::vector<std::thread> threads;
  for (const auto& id : ids)
    threads.emplace_back([&, id] {
      auto done = decide_pairing(store, id, "alice", true);
      if (done) ++approved;
      else if (done.message() == "Too many trusted browsers; revoke old connections first") ++full;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(approved.load(), 20);
  EXPECT_EQ(full.load(), 5);
  std::lock_guard lock(store.trusted_mu);
  EXPECT_EQ(store.trusted.size(), 20u);
  // The file must equal what memory gives, so no approval may write an older list over a newer
  // one.
  EXPECT_EQ(read_text(tmp.path() / kTrustedFileName), trusted_browsers_json(store.trusted));
}

// Each thread requests, checks and decides for its own browser under one account. Even numbers
// approve and odd ones decline, and threads 0, 8, 16 and 24 also revoke everything. Which browsers
// end up trusted differs from run to run, so only the limits and the match with the file are
// checked.
TEST(PairingConcurrency, RequestsChecksAndRevokesRaceSafely) {
  TempDir tmp;
  PairingStore store;
  ASSERT_TRUE(load_trusted_browsers(store, tmp.path()));
  std::atomic<int> pending{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 25; ++i)
    threads.emplace_back([&, i] {
      const std::string hash = browser_secret_hash(std::to_string(i));
      auto id = record_pending_pairing(store, "bob", hash);
      if (std::holds_alternative<std::string>(id)) ++pending;
      else ++refused;
      (void)is_trusted_browser(store, "bob", hash);
      (void)has_waiting_pairing(store);
      if (auto* request = std::get_if<std::string>(&id)) (void)decide_pairing(store, *request, "bob", i % 2 == 0);
      if (i % 8 == 0) (void)forget_paired_browsers(store);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(pending.load() + refused.load(), 25);
  // A refusal needs five requests already holding places for the account, so whatever the order,
  // at least five threads get one.
  EXPECT_GE(pending.load(), 5);
  std::lock_guard lock(store.trusted_mu);
  EXPECT_LE(store.trusted.size(), kMaxTrustedBrowsers);
  EXPECT_EQ(read_text(tmp.path() / kTrustedFileName), trusted_browsers_json(store.trusted));
}

}  // namespace
}  // namespace pairing_concurrency_test
}  // namespace zem::test
