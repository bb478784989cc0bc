// The scheduler's passes over a real schedule file, with a fixed clock and
// a recording publisher, and once through the real video flow against the
// suite's fake services; the timer on a fake steady clock.
#include "publishing/instagram_scheduler.hpp"
#include "publishing/schedule_fixture.hpp"

namespace zem {
namespace instagram_scheduler_test {
namespace {

namespace fs = std::filesystem;
using namespace publishing;
using test::json_reply;

// Runs scheduler passes over a schedule file in a temporary directory, then drives the timer by
// hand. A test puts entries in the file, calls run_schedule_pass with the hooks, and compares what
// the publisher was asked to send, which payloads were fired, and what is read back from disk. The
// pass and the checks each open the file through a new store, so they meet in the saved data and
// not in memory. The clock stands still at kNow, so an entry is due or not by its time relative to
// that value.
constexpr std::int64_t kNow = 1700000000000;

class Scheduler : public test::PublishTest {
 protected:
  // Makes a new store on each call over the same path and the same protection_ object, so setting
  // refuse on that object reaches the stores built later as well.
  ScheduleStore store() const { return ScheduleStore(dir_ / "roaming" / kScheduleFileName, protection_); }
  // Loads, appends and saves the whole list, so the order of calls is the stored order. The first
  // call of a test relies on load giving an empty list when there is no file yet.
  std::string add(std::int64_t at, const std::string& status = "pending") {
    auto posts = *store().load();
    ScheduledPost p = test::sample(test::kSentinel, at);
    p.id = new_schedule_id(at);
    p.status = status;
    posts.push_back(p);
    EXPECT_TRUE(store().save(posts).ok());
    return p.id;
  }
  // A failed load is reported and gives an empty map; posts[id] then yields a default entry, so
  // the status checks fail instead of crashing.
  std::map<std::string, ScheduledPost> by_id() {
    std::map<std::string, ScheduledPost> out;
    auto posts = store().load();
    EXPECT_TRUE(posts.ok()) << posts.message();
    if (posts) for (auto& p : *posts) out[p.id] = p;
    return out;
  }
  // The hooks capture this and read outcome_success_ at the time of the publish, so a test may
  // change it after building them, but must not let them outlive the fixture.
  SchedulerHooks hooks() {
    SchedulerHooks h;
    h.now_ms = [] { return kNow; };
    h.publish = [this](const ScheduledPost& p) {
      published_.push_back(p.id);
      // Runs while the entry is marked but has no outcome yet, which lets a test inspect or edit
      // the file in mid-publish. The check is needed because calling an empty std::function
      // throws.
      if (during_publish_) during_publish_(p);
      InstagramPublishResult r;
      r.success = outcome_success_;
      if (r.success) r.permalink = "media-" + p.id;
      else r.error = "Instagram publish failed: the video could not be processed";
      return r;
    };
    h.fired = [this](const Json& payload) { fired_.push_back(payload); };
    return h;
  }

  std::shared_ptr<test::FixedKeyProtection> protection_ = std::make_shared<test::FixedKeyProtection>();
  std::vector<std::string> published_;
  std::vector<Json> fired_;
  std::function<void(const ScheduledPost&)> during_publish_;
  bool outcome_success_ = true;
};

TEST_F(Scheduler, OnlyPendingEntriesThatAreDueArePublishedInStoredOrder) {
  const auto hour_late = add(kNow - 3600 * 1000);
  // Together with the entry at exactly kNow this pins the boundary: a time equal to the clock is
  // due, one millisecond more is not.
  const auto not_yet = add(kNow + 1);
  const auto exactly_now = add(kNow);
  const auto other_case = add(kNow - 5, "Pending");
  // An entry already marked as publishing may have gone out before, so the pass leaves it alone
  // although it is 5 ms overdue.
  const auto left_publishing = add(kNow - 5, "publishing");
  const auto failed_before = add(kNow - 5, "error");
  const auto done_before = add(kNow - 5, "success");

  EXPECT_EQ(run_schedule_pass(store(), hooks()), 2u);
  EXPECT_EQ(published_, (std::vector<std::string>{hour_late, exactly_now}));
  auto posts = by_id();
  EXPECT_EQ(posts[hour_late].status, "success");
  EXPECT_EQ(posts[hour_late].result_message, "media-" + hour_late);
  EXPECT_EQ(posts[exactly_now].status, "success");
  EXPECT_EQ(posts[not_yet].status, "pending");
  EXPECT_EQ(posts[other_case].status, "Pending");
  EXPECT_EQ(posts[left_publishing].status, "publishing");
  EXPECT_EQ(posts[failed_before].status, "error");
  EXPECT_EQ(posts[done_before].status, "success");
  ASSERT_EQ(fired_.size(), 2u);
  EXPECT_EQ(fired_[0], Json::parse(R"({"id":")" + hour_late + R"(","outcome":{"success":true,"permalink":"media-)" +
                                   hour_late + R"(","error":null}})"));

  // Nothing is published twice by a later pass.
  published_.clear();
  EXPECT_EQ(run_schedule_pass(store(), hooks()), 0u);
  EXPECT_TRUE(published_.empty());
}

TEST_F(Scheduler, AFailureIsRecordedAndNotRetried) {
  const auto id = add(kNow);
  outcome_success_ = false;
  run_schedule_pass(store(), hooks());
  auto post = by_id()[id];
  EXPECT_EQ(post.status, "error");
  // The error text lands in the same result_message field that holds the permalink after a
  // success.
  EXPECT_EQ(post.result_message, "Instagram publish failed: the video could not be processed");
  ASSERT_EQ(fired_.size(), 1u);
  EXPECT_EQ(fired_[0]["outcome"], Json::parse(R"({"success":false,"permalink":null,
      "error":"Instagram publish failed: the video could not be processed"})"));
  run_schedule_pass(store(), hooks());
  // published_ was not cleared between the passes, so a size of 1 covers both of them.
  EXPECT_EQ(published_.size(), 1u);
}

TEST_F(Scheduler, EachEntryIsMarkedOnlyWhenThePreviousPublishHasEnded) {
  const auto first = add(kNow - 2);
  const auto second = add(kNow - 1);
  std::vector<std::string> seen;
  // Reads the file from inside each publish. During the first it must show "publishing,pending"
  // and during the second "success,publishing"; marking both up front would strand the second if
  // the program stopped during the first.
  during_publish_ = [&](const ScheduledPost& p) {
    auto posts = by_id();
    seen.push_back(p.id + ":" + posts[first].status + "," + posts[second].status);
  };
  run_schedule_pass(store(), hooks());
  EXPECT_EQ(seen, (std::vector<std::string>{first + ":publishing,pending", second + ":success,publishing"}));
}

TEST_F(Scheduler, CancellingDuringAPassIsHonoured) {
  const auto running = add(kNow - 2);
  const auto waiting = add(kNow - 1);
  // While the first publishes, the user cancels both: the running one goes
  // on, the waiting one must never go out.
  during_publish_ = [&](const ScheduledPost&) {
    // Cancelling takes the entry out of the file, so the pass has to look at the file again before
    // the second entry, and must not write the first one back when its outcome arrives.
    ASSERT_TRUE(store().cancel(running).ok());
    ASSERT_TRUE(store().cancel(waiting).ok());
  };
  run_schedule_pass(store(), hooks());
  EXPECT_EQ(published_, std::vector<std::string>{running});
  EXPECT_TRUE(store().load()->empty());
  // The outcome is still announced for the entry that was running, although it has no record left
  // in the file.
  ASSERT_EQ(fired_.size(), 1u);
  EXPECT_EQ(fired_[0]["id"], running);
}

TEST_F(Scheduler, NothingIsPublishedUnlessItsMarkIsSaved) {
  const auto id = add(kNow);
  // The mark cannot be written: publishing anyway could publish twice
  // after a crash, so the entry waits for a pass that can mark it.
  protection_->refuse = true;
  run_schedule_pass(store(), hooks());
  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(fired_.empty());
  protection_->refuse = false;
  // The failed save left the stored status as it was, so the next pass finds the entry due again.
  EXPECT_EQ(by_id()[id].status, "pending");
  run_schedule_pass(store(), hooks());
  EXPECT_EQ(published_, std::vector<std::string>{id});
}

TEST_F(Scheduler, ABrokenStorePublishesNothing) {
  const fs::path file = dir_ / "roaming" / kScheduleFileName;
  // The first text is well-formed JSON with a pending entry long overdue, so nothing but the
  // store's refusal to load it keeps it from going out. The second is cut off in the middle of the
  // list.
  for (const std::string& text : std::vector<std::string>{
           R"({"posts":[{"id":"ig_1_aaaaaa","videoPath":"/v","caption":"c","accessToken":"a","igUserId":"1",)"
        R"("zemToken":"z","scheduledAtMs":1,"status":"pending"}]})",
           "{\"posts\":["}) {
    test::write_bytes(file, text);
    EXPECT_EQ(run_schedule_pass(store(), hooks()), 0u);
    EXPECT_TRUE(published_.empty());
    EXPECT_TRUE(fired_.empty());
    // The file must stay the same byte for byte: a pass that saved over a schedule it could not
    // read would destroy it.
    EXPECT_EQ(test::read_bytes(file), text);
  }
}

TEST_F(Scheduler, ADueEntryGoesOutThroughTheVideoFlow) {
  constexpr char kRelay[] = "/api/proxy/instagram/upload-video";
  // The replies follow the flow's order: relay upload, container, status check, publish, clean-up.
  // The 178 in the Graph paths must match the user id that test::sample fills in.
  server_.script("POST", kRelay, {json_reply(200, R"({"url":"https://relay.example/v/1.mp4","id":"rel-1"})")});
  server_.script("POST", "/v23.0/178/media", {json_reply(200, R"({"id":"cont_1"})")});
  server_.script("GET", "/v23.0/cont_1", {json_reply(200, R"({"status_code":"FINISHED","id":"cont_1"})")});
  server_.script("POST", "/v23.0/178/media_publish", {json_reply(200, R"({"id":"18000000000000001"})")});
  server_.script("DELETE", std::string(kRelay) + "/rel-1", {json_reply(200, "{}")});

  auto posts = *store().load();
  ScheduledPost p = test::sample(test::kSentinel, kNow);
  p.id = new_schedule_id(kNow);
  p.video_path = video().string();
  posts.push_back(p);
  ASSERT_TRUE(store().save(posts).ok());

  struct Events final : ipc::EventSink {
    void emit(std::string_view event, const Json&) override { names.emplace_back(event); }
    void emit_to(std::string_view, std::string_view event, const Json&) override { names.emplace_back(event); }
    std::vector<std::string> names;
  } events;
  SchedulerHooks h = hooks();
  h.publish = [&](const ScheduledPost& post) {
    return publish_instagram_video(env_, events,
                                   {post.zem_token, post.video_path, post.caption, post.access_token, post.ig_user_id});
  };
  run_schedule_pass(store(), h);

  auto stored = by_id()[p.id];
  EXPECT_EQ(stored.status, "success");
  // The flow's permalink is the id from the media_publish answer, and the pass stores it
  // unchanged.
  EXPECT_EQ(stored.result_message, "18000000000000001");
  ASSERT_EQ(fired_.size(), 1u);
  EXPECT_EQ(fired_[0]["outcome"]["permalink"], "18000000000000001");
  EXPECT_FALSE(events.names.empty());
  // The relay got the account token the entry carried, opened from its sealed form.
  auto relay = server_.requests_to("POST", kRelay);
  ASSERT_EQ(relay.size(), 1u);
  EXPECT_NE(relay[0].everything().find(p.zem_token), std::string::npos);
}

TEST(SchedulerTicker, FirstPassAtOnceAndLateTicksAreNotDropped) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::seconds;
  Clock::time_point now{};
  std::vector<long> pass_starts;
  Ticker ticker;
  ticker.now = [&] { return now; };
  // Taking the later of the two times keeps the clock from running backwards when an overdue tick
  // asks for a moment already past.
  ticker.sleep_until = [&](Clock::time_point t) { now = std::max(now, t); };
  // The second pass runs 150 s: the ticks at 120 and 180 are overdue when
  // it ends and fire at once, then the timer is back on its minute.
  ticker.run(
      [&] {
        pass_starts.push_back(std::chrono::duration_cast<seconds>(now.time_since_epoch()).count());
        // This pass starts at 60 and ends at 210, which is past two further ticks.
        if (pass_starts.size() == 2) now += seconds(150);
        return true;
      },
      5);
  EXPECT_EQ(pass_starts, (std::vector<long>{0, 60, 210, 210, 240}));

  // A pass that answers false ends the timer.
  int passes = 0;
  // No pass limit is given here: the first two calls answer true (1 < 3, 2 < 3) and the third
  // answers false.
  ticker.run([&] { return ++passes < 3; });
  EXPECT_EQ(passes, 3);
}

}  // namespace
}  // namespace instagram_scheduler_test
}  // namespace zem
