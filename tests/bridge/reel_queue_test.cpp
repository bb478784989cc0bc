// The reel job's states through the desktop's commands and the browser's
// status, cancel and file routes.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"
#include "bridge/creative_reel_jobs.hpp"

namespace zem::test {
namespace reel_queue_test {
using namespace zem::bridge;
namespace {

namespace fs = std::filesystem;

// Only the three keys a request must have; the other fifteen take their defaults.
const std::string kReel = R"({"topic":"A quiet street","durationSeconds":15,"language":"en"})";

// A small file that passes the MP4 check (bytes 4 to 7 are "ftyp").
std::string mp4_bytes() { return std::string("\0\0\0\x18", 4) + "ftypmp42" + std::string(5000, 'v'); }

// Plays both ends of the bridge: submit and route act as the browser over HTTP, claim and update
// as the desktop through its commands.
class ReelQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    info = app.start();
    fs::create_directories(app.zemora_videos());
  }

  // Queues a reel and returns its id. The job stays open until it is completed, failed or
  // cancelled, and a second submit before that is refused.
  std::string submit() {
    auto reply = http_exchange(info.port, http_request_text("POST", "/reels", json_headers(info, info.port), kReel));
    EXPECT_TRUE(reply && reply->status == 202);
    return reply ? parse_json(reply->body)->at("id").get<std::string>() : "";
  }
  // Returns an empty string when nothing is queued, since the command then succeeds with null.
  std::string claim() {
    CommandAnswer a = app.invoke("creative_reel_claim");
    EXPECT_TRUE(a.ok);
    return a.value.is_object() ? a.value["id"].get<std::string>() : "";
  }
  // The members of extra are laid over the defaults, so a test can add outputPath or report, or
  // replace the message.
  CommandAnswer update(const std::string& id, const std::string& stage, Json extra = Json::object()) {
    Json args = {{"id", id}, {"stage", stage}, {"message", "working"}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return app.invoke("creative_reel_update", args);
  }
  std::optional<HttpReply> route(const std::string& method, const std::string& target) {
    return http_exchange(info.port, http_request_text(method, target, good_headers(info, info.port)));
  }
  // Gives null for anything but a 200, so a comparison with an expected state then fails instead
  // of reading an error body.
  Json status(const std::string& id) {
    auto reply = route("GET", "/reels/" + id);
    return reply && reply->status == 200 ? *parse_json(reply->body) : Json();
  }
  // A running job completed with a video in the Zemora folder.
  std::string completed_job(const std::string& name = "reel.mp4") {
    std::string id = submit();
    // The update below needs a running job. The id is not compared, as the job just submitted is
    // the only one open.
    claim();
    // The file has to be there first: reporting done checks it and refuses the update otherwise.
    write_file(app.zemora_videos() / name, mp4_bytes());
    CommandAnswer done = update(id, "done", {{"outputPath", (app.zemora_videos() / name).string()}, {"report", {{"scenes", 3}}}});
    EXPECT_TRUE(done.ok) << done.value.dump();
    return id;
  }

  BridgeApp app;
  BridgeInfo info;
};

TEST_F(ReelQueue, ClaimHandsTheJobOutOnceWithItsWholeRequest) {
  // An empty queue is no error; the command answers null.
  EXPECT_EQ(app.invoke("creative_reel_claim").value, Json());
  std::string id = submit();
  CommandAnswer first = app.invoke("creative_reel_claim");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value["id"], id);
  // All 18 keys are handed out although the browser sent three. Those left out are null, except
  // allowCloudVideo, which is false.
  EXPECT_EQ(first.value["request"].size(), 18u);
  EXPECT_EQ(first.value["request"]["topic"], "A quiet street");
  EXPECT_EQ(first.value["request"]["allowCloudVideo"], false);
  EXPECT_EQ(app.invoke("creative_reel_claim").value, Json());
  // Claiming changes the state and the message but not the stage, which stays "queued" until the
  // desktop's first accepted update.
  Json s = status(id);
  EXPECT_EQ(s["state"], "running");
  EXPECT_EQ(s["stage"], "queued");
  EXPECT_EQ(s["message"], "Preparing reel.");
}

TEST_F(ReelQueue, UpdatesMoveARunningJobOnly) {
  EXPECT_EQ(update("f00", "script").error(), "Unknown job");
  std::string id = submit();
  // The job exists but has not been claimed, so it is still queued and takes no updates.
  EXPECT_EQ(update(id, "script").error(), "Job is not running");
  claim();
  // An unknown stage name is refused before anything is stored, so the job keeps its old stage.
  EXPECT_EQ(update(id, "Render").error(), "Invalid stage");
  EXPECT_EQ(status(id)["stage"], "queued");

  // The message is 400 characters long and 300 are kept. The two letters show which end is cut:
  // all 100 m's stay and 200 of the 300 n's.
  CommandAnswer long_message = app.invoke(
      "creative_reel_update", {{"id", id}, {"stage", "voice"}, {"message", std::string(100, 'm') + std::string(300, 'n')}});
  ASSERT_TRUE(long_message.ok);
  EXPECT_EQ(long_message.value, Json());
  Json s = status(id);
  EXPECT_EQ(s["stage"], "voice");
  EXPECT_EQ(s["message"], std::string(100, 'm') + std::string(200, 'n'));
  EXPECT_EQ(s["state"], "running");

  // The stage "error" ends the job as failed. The report sent along is dropped, because a report
  // is kept only on completion.
  ASSERT_TRUE(update(id, "error", {{"report", {{"ignored", true}}}}).ok);
  s = status(id);
  EXPECT_EQ(s["state"], "failed");
  EXPECT_EQ(s["report"], Json());
  EXPECT_EQ(update(id, "script").error(), "Job is not running");
}

TEST_F(ReelQueue, ArgumentsAreReadByName) {
  // Job "x" does not exist, yet the answer is about the message key: arguments are read before the
  // job is looked up.
  CommandAnswer a = app.invoke("creative_reel_update", {{"id", "x"}, {"stage", "done"}});
  EXPECT_EQ(a.error(),
            "invalid args `message` for command `creative_reel_update`: command "
            "creative_reel_update missing required key message");
  // A value of the wrong type is named with its type and its text.
  CommandAnswer b = app.invoke("creative_reel_cancelled", {{"id", 5}});
  EXPECT_EQ(b.error(),
            "invalid args `id` for command `creative_reel_cancelled`: invalid type: integer `5`, "
            "expected a string");
}

TEST_F(ReelQueue, CancellingARunningJobLetsTheDesktopEndIt) {
  std::string id = submit();
  claim();
  EXPECT_EQ(app.invoke("creative_reel_cancelled", {{"id", id}}).value, Json(false));
  // For a running job the route only sets a flag that the desktop asks for. The state stays
  // running until the desktop's next update, so the browser does not see the job end while the
  // desktop may still be working on it.
  auto cancel = route("POST", "/reels/" + id + "/cancel");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 202);
  EXPECT_EQ(cancel->body, "");
  EXPECT_EQ(cancel->header("cache-control"), "no-store");
  EXPECT_EQ(app.invoke("creative_reel_cancelled", {{"id", id}}).value, Json(true));
  EXPECT_EQ(status(id)["state"], "running");
  // The cancel request is looked at before the stage name, so even a name that would otherwise be
  // refused ends the job.
  ASSERT_TRUE(update(id, "not-a-stage").ok);  // any stage ends it
  Json s = status(id);
  EXPECT_EQ(s["state"], "cancelled");
  EXPECT_EQ(s["message"], "Cancelled.");
  // An id the store does not hold also reads as cancelled, so a desktop asking about such a job is
  // told yes rather than given an error.
  EXPECT_EQ(app.invoke("creative_reel_cancelled", {{"id", "unknown"}}).value, Json(true));
}

// No desktop holds a queued job, so cancelling ends it at once. A job already over answers 404
// just like an unknown id.
TEST_F(ReelQueue, CancellingAQueuedJobEndsItAndFinishedJobsStay) {
  std::string id = submit();
  ASSERT_EQ(route("POST", "/reels/" + id + "/cancel")->status, 202);
  Json s = status(id);
  EXPECT_EQ(s["state"], "cancelled");
  EXPECT_EQ(s["stage"], "queued");
  EXPECT_EQ(s["message"], "Cancelled.");
  // The cancelled job is still in the store, as status finds it, but a claim passes it over.
  EXPECT_EQ(app.invoke("creative_reel_claim").value, Json());
  EXPECT_EQ(route("POST", "/reels/" + id + "/cancel")->status, 404);
  EXPECT_EQ(route("POST", "/reels/nope/cancel")->status, 404);
  EXPECT_EQ(route("GET", "/reels/nope")->status, 404);

  // A new job can be submitted here because the cancelled one no longer counts as open.
  std::string done = completed_job();
  EXPECT_EQ(route("POST", "/reels/" + done + "/cancel")->status, 404);
  EXPECT_EQ(status(done)["state"], "completed");
}

TEST_F(ReelQueue, CompletionChecksTheOutputFile) {
  const fs::path videos = app.app().folders().videos;
  const fs::path zemora = app.zemora_videos();
  // These files hold valid MP4 bytes, so a refusal can only come from where the path leads or what
  // its name ends in.
  write_file(videos / "outside.mp4", mp4_bytes());
  write_file(zemora / "clip.mov", mp4_bytes());
  write_file(zemora / "sub" / "deep.mp4", mp4_bytes());
  fs::create_directories(zemora / "folder.mp4");
  // The link's own path is inside the Zemora folder and ends in .mp4. Only following it shows that
  // the video is outside.
  fs::create_symlink(videos / "outside.mp4", zemora / "link.mp4");
  struct Case {
    const char* what;
    Json output;  // null: not given
    std::string error;
  } cases[] = {
      {"not given", nullptr, "No output file"},
      {"missing", (zemora / "missing.mp4").string(), "Output file not found"},
      {"outside the folder", (videos / "outside.mp4").string(), "Invalid output file"},
      {"a link leading outside", (zemora / "link.mp4").string(), "Invalid output file"},
      {"dotted path out", (zemora / ".." / "outside.mp4").string(), "Invalid output file"},
      {"other extension", (zemora / "clip.mov").string(), "Invalid output file"},
      {"a folder", (zemora / "folder.mp4").string(), "Invalid output file"},
  };
  std::string id = submit();
  claim();
  // One job serves all the cases, since a refused completion leaves it running. The stage is
  // already "done" by then, so "done" alone does not mean the reel is completed; the state does.
  for (const auto& c : cases) {
    Json extra = Json::object();
    if (!c.output.is_null()) extra["outputPath"] = c.output;
    EXPECT_EQ(update(id, "done", extra).error(), c.error) << c.what;
    Json s = status(id);
    EXPECT_EQ(s["state"], "running") << c.what;
    EXPECT_EQ(s["stage"], "done") << c.what;
  }
  write_file(zemora / "FINAL.MP4", mp4_bytes());
  // The path goes down into sub and back up, which is fine as it still ends in the folder. The
  // extension is matched without regard to case, and outputName is the bare file name, not the
  // path.
  ASSERT_TRUE(update(id, "done", {{"outputPath", (zemora / "sub" / ".." / "FINAL.MP4").string()}, {"report", {1, 2}}}).ok);
  Json s = status(id);
  EXPECT_EQ(s["state"], "completed");
  EXPECT_EQ(s["outputName"], "FINAL.MP4");
  EXPECT_EQ(s["report"], Json({1, 2}));
}

TEST_F(ReelQueue, WithoutTheZemoraFolderCompletionFails) {
  // SetUp made the folder. The video itself exists, so the answer comes from the folder being
  // gone.
  fs::remove_all(app.zemora_videos());
  write_file(app.app().folders().videos / "a.mp4", mp4_bytes());
  std::string id = submit();
  claim();
  EXPECT_EQ(update(id, "done", {{"outputPath", (app.app().folders().videos / "a.mp4").string()}}).error(),
            "Output directory unavailable");
  // The empty videos path is given straight to update_reel_job, with a job put by hand into the
  // running state that the update requires. An empty path and a folder that is not there have
  // different messages.
  ReelJobStore store;
  ReelJob job;
  job.status.id = "j";
  job.status.state = ReelState::kRunning;
  store.jobs.push_back(job);
  auto unresolved = bridge::update_reel_job(store, "", {"j", "done", "m", (app.app().folders().videos / "a.mp4").string(), Json()});
  EXPECT_EQ(unresolved.message(), "Videos directory unavailable");
}

TEST_F(ReelQueue, TheFileRouteServesOnlyACompletedRealMp4) {
  std::string id = completed_job();
  const fs::path file = app.zemora_videos() / "reel.mp4";
  auto served = route("GET", "/reels/" + id + "/file");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->header("content-type"), "video/mp4");
  EXPECT_EQ(served->header("cache-control"), "no-store");
  EXPECT_EQ(served->body, mp4_bytes());

  // A second job can be open beside the completed one; having no finished video, it gets 404 like
  // an unknown id.
  std::string running = submit();
  claim();
  EXPECT_EQ(route("GET", "/reels/" + running + "/file")->status, 404);
  EXPECT_EQ(route("GET", "/reels/unknown/file")->status, 404);

  // Each change damages the file in one way after completion, so the route has to check it again
  // on every request. The short file has "ftyp" in the right place but only 8 bytes. The big one
  // keeps its valid start and is one byte over 256 x 1,048,576 = 268,435,456.
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"deleted", [&] { fs::remove(file); }},
      {"not an mp4", [&] { write_file(file, "RIFF----WAVEfmt and more bytes"); }},
      {"under 12 bytes", [&] { write_file(file, std::string("\0\0\0\0ftyp", 8)); }},
      {"over 256 MiB", [&] { write_file(file, mp4_bytes()); fs::resize_file(file, 268'435'457); }},
      {"a link", [&] {
         write_file(app.app().folders().videos / "elsewhere.mp4", mp4_bytes());
         fs::create_symlink(app.app().folders().videos / "elsewhere.mp4", file);
       }},
      {"a fifo", [&] { ::mkfifo(file.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    // Clears what the last case left. For a link this removes the link and not its target, and a
    // file already gone is no error, as in the "deleted" case.
    fs::remove(file);
    c.change();
    auto reply = route("GET", "/reels/" + id + "/file");
    // Getting a reply at all matters for the fifo: opening one for reading normally waits for a
    // writer, and none ever comes here.
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, 404) << c.what;
    // Every cause gives the same bare 404, so the browser cannot tell them apart.
    EXPECT_EQ(reply->body, "") << c.what;
  }
  fs::remove(file);
  // The job's state is a record of the completion and does not follow the file.
  EXPECT_EQ(status(id)["state"], "completed");
}

TEST_F(ReelQueue, AFolderOnTheWaySwappedForALinkIsNotFollowed) {
  std::string id = submit();
  claim();
  const fs::path sub = app.zemora_videos() / "sub";
  write_file(sub / "r.mp4", mp4_bytes());
  ASSERT_TRUE(update(id, "done", {{"outputPath", (sub / "r.mp4").string()}}).ok);
  ASSERT_EQ(route("GET", "/reels/" + id + "/file")->status, 200);
  const fs::path other = app.root() / "other";
  // The same name with valid MP4 bytes, so a route that followed the link would answer 200 with
  // this file.
  write_file(other / "r.mp4", mp4_bytes());
  // The folder was a real one when completion checked the path. Swapping it now shows that folders
  // on the way are checked when the file is served, not just the last name.
  fs::remove_all(sub);
  fs::create_directory_symlink(other, sub);
  EXPECT_EQ(route("GET", "/reels/" + id + "/file")->status, 404);
}

TEST_F(ReelQueue, ABigFileIsStreamedWhole) {
  std::string id = submit();
  claim();
  const fs::path file = app.zemora_videos() / "big.mp4";
  std::string bytes = mp4_bytes();
  bytes.resize(3'000'000);
  // Starts at 20 to leave the 12 header bytes alone, so the file still passes the MP4 check. The
  // values differ from byte to byte, for example 20 x 131 = 2620, which is 60 modulo 256, so
  // misplaced data shows up.
  for (std::size_t i = 20; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
  write_file(file, bytes);
  ASSERT_TRUE(update(id, "done", {{"outputPath", file.string()}}).ok);
  auto served = route("GET", "/reels/" + id + "/file");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->header("content-length"), "3000000");
  // Compared with == inside EXPECT_TRUE so that a failure does not print three million bytes.
  EXPECT_TRUE(served->body == bytes);
}

TEST(ReelQueueStore, ClosingTheConnectionEndsOpenWork) {
  ReelJobStore store;
  // Adds a job in the given state; publish is the state of its publish step, or nothing for no
  // step.
  auto add = [&](const char* id, ReelState state, std::optional<std::string> publish) {
    ReelJob job;
    job.status.id = id;
    job.status.state = state;
    job.status.message = "m";
    if (publish) job.status.publish = ReelPublishStatus{*publish, "Waiting for Zemora.", {}};
    store.jobs.push_back(job);
  };
  // The order here gives the indexes used below: 0 is queued, 1 running, 2 completed with a queued
  // publish step and 3 completed with a running one.
  add("q", ReelState::kQueued, {});
  add("r", ReelState::kRunning, {});
  add("c", ReelState::kCompleted, "queued");
  add("p", ReelState::kCompleted, "running");
  bridge::close_bridge_jobs(store);
  EXPECT_EQ(store.jobs[0].status.state, ReelState::kCancelled);
  EXPECT_EQ(store.jobs[0].status.message, "Connection closed.");
  EXPECT_TRUE(store.jobs[0].cancel_requested);
  // A running job is only flagged: its state and message stay until the desktop reports. The
  // queued job above ends at once, with the flag set as well.
  EXPECT_EQ(store.jobs[1].status.state, ReelState::kRunning);
  EXPECT_EQ(store.jobs[1].status.message, "m");
  EXPECT_TRUE(store.jobs[1].cancel_requested);
  EXPECT_EQ(store.jobs[2].status.publish->state, "cancelled");
  EXPECT_EQ(store.jobs[2].status.publish->message, "Connection closed before publishing.");
  // A publish step the desktop has already claimed may still have an outcome to report, so it is
  // left as it is.
  EXPECT_EQ(store.jobs[3].status.publish->state, "running");
  EXPECT_FALSE(store.jobs[2].cancel_requested);
}

}  // namespace
}  // namespace reel_queue_test
}  // namespace zem::test

namespace zem::test {
namespace reel_queue_test {
using namespace zem::bridge;
namespace {

TEST(ReelStatusText, WritesEveryMemberInOrderWithEscapes) {
  ReelStatus s;
  s.id = "0123456789abcdef0123456789abcdef";
  s.state = ReelState::kCompleted;
  s.stage = "done";
  // A quote, a line break, a tab, a control character, a backslash and a two-byte UTF-8 letter.
  // The first five must be escaped in JSON; the letter is written as it is.
  s.message = "Said \"hi\"\n\ttab \x01 \\ caf\xc3\xa9";
  s.output_name = "reel \xe2\x9c\x93.mp4";
  // The key b comes before a on purpose: the report keeps the order it was given in and is not
  // sorted.
  s.report = Json{{"b", 1}, {"a", {true, nullptr}}};
  s.publish = ReelPublishStatus{"published", "Instagram returned a media ID.", "1789"};
  EXPECT_EQ(bridge::reel_status_text(s),
            R"({"id":"0123456789abcdef0123456789abcdef","state":"completed","stage":"done",)"
            R"("message":"Said \"hi\"\n\ttab \u0001 \\ café","outputName":"reel ✓.mp4",)"
            R"("report":{"b":1,"a":[true,null]},)"
            R"("publish":{"state":"published","message":"Instagram returned a media ID.","mediaId":"1789"}})");
  // The byte ff cannot occur in UTF-8. It is replaced by U+FFFD, the bytes ef bf bd, so the status
  // stays readable JSON instead of failing as a whole.
  s.message = "bad \xff byte";
  EXPECT_EQ(parse_json(bridge::reel_status_text(s))->at("message"), "bad \xef\xbf\xbd byte");
}

}  // namespace
}  // namespace reel_queue_test
}  // namespace zem::test
