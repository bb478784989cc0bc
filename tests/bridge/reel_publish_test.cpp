// The Instagram hand-off of a finished reel: the browser's request, the
// desktop's claim under its own sign-in and the reported outcome.
#include <fstream>

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"
#include "support/loopback_http.hpp"

namespace zem::test {
namespace reel_publish_test {
using namespace zem::bridge;
namespace {

namespace fs = std::filesystem;

// The fake account service knows two desktop or browser tokens, one per account; any other
// Authorization value gets 401.
FakeResponse accounts(const FakeRequest& req) {
  FakeResponse r;
  const std::string auth = req.header("Authorization");
  if (auth == "Bearer tok-alice") r.body = R"({"id":"alice"})";
  else if (auth == "Bearer tok-bob") r.body = R"({"id":"bob"})";
  else r.status = 401;
  return r;
}

// Each test gets its own account service and bridge. The browser's side is played over HTTP and
// the desktop's side through app.invoke.
class ReelPublish : public ::testing::Test {
 protected:
  ReelPublish() : service(accounts), app(JsonMap{{"account_service_base", service.url("")}}) {}
  void SetUp() override { info = app.start(); }

  // Pairs the browser with alice's account. The first POST may be approved at once; otherwise it
  // gives a requestId, the desktop approves that, and the same body posted again must now be
  // approved. A failed ASSERT here leaves only this helper, not the calling test.
  void connect() {
    HeaderList h = {{"Host", "127.0.0.1:" + std::to_string(info.port)}, {"Origin", kAppOrigin},
                    {"Content-Type", "application/json"}};
    const std::string body = R"({"accountToken":"tok-alice","browserSecret":")" + std::string(64, 'a') + "\"}";
    auto first = http_exchange(info.port, http_request_text("POST", "/pair", h, body));
    ASSERT_TRUE(first && first->status == 200);
    if (first->body.find("approved") != std::string::npos) return;
    auto id = parse_json(first->body)->at("requestId").get<std::string>();
    ASSERT_TRUE(app.invoke("creative_pair_decide", {{"requestId", id}, {"desktopToken", "tok-alice"}, {"approve", true}}).ok);
    auto second = http_exchange(info.port, http_request_text("POST", "/pair", h, body));
    ASSERT_TRUE(second && second->body.find("approved") != std::string::npos);
  }
  // A reel of the connected account rendered to a real file.
  std::string completed_reel() {
    // Walks the real path of submit, claim, write and report done, so it needs a connected browser
    // and no other job open.
    auto r = http_exchange(info.port, http_request_text("POST", "/reels", json_headers(info, info.port),
                                                       R"({"topic":"t","durationSeconds":15,"language":"en"})"));
    EXPECT_TRUE(r && r->status == 202);
    const std::string id = parse_json(r->body)->at("id").get<std::string>();
    // The claim moves the job to running; an update to a job still queued would be refused.
    EXPECT_TRUE(app.invoke("creative_reel_claim").value.is_object());
    fs::create_directories(app.zemora_videos());
    const fs::path out = app.zemora_videos() / (id + ".mp4");
    // The length 4 is given because the literal starts with zero bytes. "ftypmp42" is a separate
    // literal, as its f would otherwise be read as part of the hex escape. The temporary stream
    // closes at the end of the statement, so the file is complete before the update checks it.
    std::ofstream(out, std::ios::binary) << std::string("\0\0\0\x18", 4) << "ftypmp42" << std::string(100, 'v');
    CommandAnswer done = app.invoke("creative_reel_update",
                                    {{"id", id}, {"stage", "done"}, {"message", "ok"}, {"outputPath", out.string()}});
    EXPECT_TRUE(done.ok) << done.error();
    return id;
  }
  // Without a reply this records a failure and returns an empty HttpReply, so callers can read
  // status and body without a null check.
  HttpReply publish(const std::string& id, const std::string& caption) {
    Json body = {{"caption", caption}};
    auto r = http_exchange(info.port, http_request_text("POST", "/reels/" + id + "/publish",
                                                       json_headers(info, info.port), to_json_text(body)));
    EXPECT_TRUE(r);
    return r ? *r : HttpReply{};
  }
  Json publish_status(const std::string& id) {
    auto r = http_exchange(info.port, http_request_text("GET", "/reels/" + id, good_headers(info, info.port)));
    return r ? parse_json(r->body)->at("publish") : Json();
  }
  CommandAnswer claim(const std::string& token) {
    return app.invoke("creative_instagram_claim", {{"desktopToken", token}});
  }

  // Declared before app, since members are built in this order and app's settings take the
  // service's URL.
  LoopbackHttpServer service;
  BridgeApp app;
  BridgeInfo info;
};

TEST_F(ReelPublish, AFinishedReelIsClaimedByItsAccountAndTakesOneOutcome) {
  // Before pairing, the request is turned away with 403 whatever the reel id is.
  EXPECT_EQ(publish("x", "c").status, 403);
  connect();
  const std::string id = completed_reel();
  EXPECT_EQ(app.invoke("creative_instagram_pending").value, false);
  // 2,200 characters is the longest caption accepted; the next test has 2,201 refused.
  HttpReply queued = publish(id, std::string(2'200, 'c'));
  EXPECT_EQ(queued.status, 202);
  EXPECT_EQ(queued.body, "");
  EXPECT_EQ(to_json_text(publish_status(id)), R"({"state":"queued","message":"Waiting for Zemora.","mediaId":null})");
  EXPECT_EQ(publish(id, "again").body,
            R"({"error":"This reel already has a publish request. Check its result before trying again."})");
  EXPECT_EQ(app.invoke("creative_instagram_pending").value, true);

  // The order matters: bob's empty answer must not use up the request, or alice's claim after it
  // would find nothing.
  EXPECT_EQ(claim("").error(), "Sign in to Zemora first");
  EXPECT_TRUE(claim("tok-bob").value.is_null()) << "another account's reel is not handed out";
  CommandAnswer mine = claim("tok-alice");
  ASSERT_TRUE(mine.ok) << mine.error();
  EXPECT_EQ(mine.value["id"], id);
  EXPECT_EQ(mine.value["caption"], std::string(2'200, 'c'));
  EXPECT_EQ(fs::path(mine.value["videoPath"].get<std::string>()).filename(), id + ".mp4");
  // A claim hands the request out once. The second gets null because the step is now running.
  EXPECT_TRUE(claim("tok-alice").value.is_null());
  EXPECT_EQ(publish_status(id)["state"], "running");

  // The command itself succeeds, but a 128-digit media ID is not taken as confirmation: the step
  // ends as failed and mediaId stays null.
  ASSERT_TRUE(app.invoke("creative_instagram_update", {{"id", id}, {"mediaId", std::string(128, '1')}}).ok);
  EXPECT_EQ(to_json_text(publish_status(id)),
            R"({"state":"failed","message":"Instagram did not confirm publishing.","mediaId":null})");
  // The failed outcome is final, so a later report with a short ID is refused too.
  EXPECT_EQ(app.invoke("creative_instagram_update", {{"id", id}, {"mediaId", "1"}}).error(),
            "Publish request is not running");
  EXPECT_EQ(app.invoke("creative_instagram_update", {{"id", "nope"}}).error(), "Unknown publish request");
  EXPECT_EQ(publish(id, "").status, 400) << "one publish step per reel, whatever its outcome";
}

TEST_F(ReelPublish, RequestsAreCheckedInOrder) {
  connect();
  const std::string id = completed_reel();
  // Submitted after the first reel is completed, because only one job may be open at a time. It is
  // never claimed and stays unfinished.
  auto r = http_exchange(info.port, http_request_text("POST", "/reels", json_headers(info, info.port),
                                                     R"({"topic":"t","durationSeconds":15,"language":"en"})"));
  ASSERT_TRUE(r && r->status == 202);
  const std::string unfinished = parse_json(r->body)->at("id").get<std::string>();
  struct Case {
    std::string id, caption, error;
  } cases[] = {
      {id, std::string(2'201, 'c'), "Caption is too long."},
      {"0123", "", "Reel not found."},
      {unfinished, "", "A completed reel from the approved account is required."},
  };
  for (const auto& c : cases) EXPECT_EQ(publish(c.id, c.caption).body, "{\"error\":" + json_quote(c.error) + "}");
  // The reel is completed and could be published, so the 422 comes from the body lacking its
  // caption key.
  auto missing = http_exchange(info.port, http_request_text("POST", "/reels/" + id + "/publish",
                                                           json_headers(info, info.port), "{}"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 422);
}

TEST_F(ReelPublish, RevokeCancelsAQueuedStepAndLeavesARunningOne) {
  connect();
  const std::string running = completed_reel();
  ASSERT_EQ(publish(running, "a").status, 202);
  // The first step is claimed before the second is queued, so it is certain which of the two is
  // running at the revoke.
  ASSERT_TRUE(claim("tok-alice").value.is_object());
  const std::string queued = completed_reel();
  ASSERT_EQ(publish(queued, "b").status, 202);
  ASSERT_TRUE(app.invoke("creative_pair_revoke").ok);
  // The jobs are read straight from the store, under its mutex. Both have a publish value, as both
  // requests were answered with 202.
  std::lock_guard lock(app.state().reels->mu);
  for (const auto& job : app.state().reels->jobs) {
    if (job.status.id == queued) {
      EXPECT_EQ(job.status.publish->state, "cancelled");
      EXPECT_EQ(job.status.publish->message, "Connection closed before publishing.");
    }
    if (job.status.id == running) {
      EXPECT_EQ(job.status.publish->state, "running");
    }
  }
}

}  // namespace
}  // namespace reel_publish_test
}  // namespace zem::test
