// Many requests and commands at once: one reel job wins the queue, claims
// hand each job out once, and the server survives requests racing a stop.
// The suite also runs in a ThreadSanitizer build.
#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"
#include "bridge/creative_reel_jobs.hpp"

namespace zem::test {
namespace concurrency_test {
using namespace zem::bridge;
namespace {

const std::string kReel = R"({"topic":"Rush hour","durationSeconds":60,"language":"en"})";

TEST(BridgeConcurrency, ParallelReelRequestsQueueExactlyOne) {
  // The connections are opened before the senders start; on a loaded machine
  // that may take a while, so the head time-out must not cut them off.
  BridgeApp app(JsonMap{{"bridge_threads", 4}, {"bridge_header_timeout_ms", 120000}});
  bridge::BridgeInfo info = app.start();
  constexpr int kClients = 100;
  std::vector<std::optional<HttpReply>> replies(kClients);
  std::vector<RawConnection> connections;
  for (int i = 0; i < kClients; ++i) connections.emplace_back(info.port);
  const std::string text = http_request_text("POST", "/reels", json_headers(info, info.port), kReel);
  std::latch go(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      if (connections[i].send(text)) replies[i] = connections[i].read_reply(std::chrono::seconds(90));
    });
  }
  for (auto& t : threads) t.join();

  std::vector<std::string> accepted;
  std::vector<Json> refused;
  for (const auto& r : replies) {
    ASSERT_TRUE(r);
    if (r->status == 202) accepted.push_back(parse_json(r->body)->at("id").get<std::string>());
    else refused.push_back(*parse_json(r->body));
  }
  ASSERT_EQ(accepted.size(), 1u);
  ASSERT_EQ(refused.size(), kClients - 1u);
  for (const auto& body : refused) {
    EXPECT_EQ(body["error"], "A reel job is already running.");
    EXPECT_EQ(body["activeJobId"], accepted[0]);
  }
  std::lock_guard lock(app.state().reels->mu);
  EXPECT_EQ(app.state().reels->jobs.size(), 1u);
}

TEST(BridgeConcurrency, ParallelClaimsHandEachJobOutOnce) {
  bridge::ReelJobStore store;
  constexpr int kJobs = 50, kWorkers = 8;
  {
    std::lock_guard lock(store.mu);
    for (int i = 0; i < kJobs; ++i) {
      bridge::ReelJob job;
      job.status.id = std::to_string(i);
      store.jobs.push_back(std::move(job));
    }
  }
  std::vector<std::vector<std::string>> claimed(kWorkers);
  std::latch go(kWorkers);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      go.arrive_and_wait();
      for (;;) {
        auto job = bridge::claim_reel_job(store);
        if (!job || job->is_null()) break;
        claimed[w].push_back((*job)["id"].get<std::string>());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::multiset<std::string> all;
  for (const auto& list : claimed) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), static_cast<std::size_t>(kJobs));
}

TEST(BridgeConcurrency, RoutesAndCommandsShareTheStoreSafely) {
  BridgeApp app(JsonMap{{"bridge_threads", 4}});
  bridge::BridgeInfo info = app.start();
  std::filesystem::create_directories(app.zemora_videos());
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  // The browser side: submit, read and cancel over HTTP.
  std::vector<std::thread> browsers;
  for (int b = 0; b < 4; ++b) {
    browsers.emplace_back([&] {
      RawConnection c(info.port);
      while (!done.load()) {
        if (!c.send(http_request_text("POST", "/reels", json_headers(info, info.port), kReel))) break;
        auto reply = c.read_reply();
        if (!reply) break;
        ++answered;
        std::string id;
        if (reply->status == 202) id = parse_json(reply->body)->at("id").get<std::string>();
        else if (auto active = parse_json(reply->body)->at("activeJobId"); active.is_string()) id = active;
        if (id.empty()) continue;
        c.send(http_request_text("GET", "/reels/" + id, good_headers(info, info.port)));
        if (c.read_reply()) ++answered;
        c.send(http_request_text("POST", "/reels/" + id + "/cancel", good_headers(info, info.port)));
        if (c.read_reply()) ++answered;
      }
    });
  }
  // The desktop side: claim, report and finish with the store's functions.
  std::thread desktop([&] {
    while (!done.load()) {
      auto job = bridge::claim_reel_job(*app.state().reels);
      if (!job || job->is_null()) {
        std::this_thread::yield();
        continue;
      }
      std::string id = (*job)["id"];
      bridge::ReelUpdate update{id, "render", "rendering", std::nullopt, Json()};
      (void)bridge::update_reel_job(*app.state().reels, app.app().folders().videos, update);
      if (!bridge::reel_job_cancelled(*app.state().reels, id)) {
        update.stage = "error";
        (void)bridge::update_reel_job(*app.state().reels, app.app().folders().videos, update);
      }
    }
  });
  // Long enough for a few rounds of every request even on a slow, loaded
  // machine under the thread checker, then the server stops mid-flight.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  while (answered.load() <= 30 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bridge::stop_bridge_server(app.state());  // races the requests in flight
  done = true;
  for (auto& t : browsers) t.join();
  desktop.join();
  bridge::close_bridge_jobs(*app.state().reels);
  EXPECT_GT(answered.load(), 20);
  std::lock_guard lock(app.state().reels->mu);
  int open = 0;
  for (const auto& job : app.state().reels->jobs)
    if (job.status.state == ReelState::kQueued) ++open;
  EXPECT_EQ(open, 0);
}

}  // namespace
}  // namespace concurrency_test
}  // namespace zem::test
