// Image posts from a paired browser: the route's checks, the desktop's
// claim and outcome, the history file's lines and its reading at a start.
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"
#include "bridge/pairing.hpp"
#include "bridge/post_jobs.hpp"
#include "core/base64.hpp"
#include "support/loopback_http.hpp"

namespace zem::test {
namespace post_jobs_test {
using namespace zem::bridge;
namespace {

namespace fs = std::filesystem;

// Eight signature bytes and 40 filler bytes, not a decodable picture. The route still accepts it,
// so what it checks is the start and the size, not the whole image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p');
const std::string kJpeg = std::string("\xff\xd8\xff", 3) + std::string(40, 'j');

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Stands in for the account service: the one known token maps to the id "alice", which is the
// account written in the history lines, and any other token gets 401.
FakeResponse accounts(const FakeRequest& req) {
  FakeResponse r;
  if (req.header("Authorization") == "Bearer tok-alice") r.body = R"({"id":"alice"})";
  else r.status = 401;
  return r;
}

// The prefix comes without its comma so that a test can vary the media type alone, and building
// the body as Json escapes the caption.
std::string post_body(const std::string& prefix, const std::string& bytes, const std::string& caption = "hi") {
  Json body = Json::object();
  body["imageData"] = prefix + "," + base64_encode(bytes);
  body["caption"] = caption;
  return to_json_text(body);
}

// Builds a record as the bridge writes it, with a line feed at both ends. The leading one closes a
// partial line that may stand before it, so the record still starts on a line of its own.
std::string history_line(const std::string& id, const std::string& state, const char* media = nullptr,
                         const std::string& account = "alice") {
  // The messages the writer puts on each state's line.
  const std::string message = state == "queued"      ? "Publication accepted by this PC."
                              : state == "running"   ? "Publication started; verify the result before retrying."
                              : state == "published" ? "Instagram returned a media ID."
                                                     : "Publication result requires verification.";
  // A null media pointer gives "mediaId":null, while "" gives a media id that is present but
  // empty. The recovery test relies on that difference.
  PostStatus s{id, state, message, media ? std::optional<std::string>(media) : std::nullopt};
  return "\n{\"status\":" + post_status_json(s) + ",\"account_id\":" + json_quote(account) + "}\n";
}

// Zero-padded lowercase hex of 32 digits, the length of a real post id: 10 becomes 31 zeros and an
// "a".
std::string id_of(int n) { return fmt::format("{:032x}", n); }

// A bridge connected to alice's account, its account checks on loopback.
class Posts : public ::testing::Test {
 protected:
  Posts() : service(accounts), app(JsonMap{{"account_service_base", service.url("")}}) {}

  void SetUp() override { info = app.start(); }

  // Pairing takes the same request twice. The first reply carries a request id, the desktop
  // approves that id with its own token for the same account, and the repeated body with the same
  // secret is then answered "approved".
  void connect() {
    HeaderList h = {{"Host", "127.0.0.1:" + std::to_string(info.port)}, {"Origin", kAppOrigin},
                    {"Content-Type", "application/json"}};
    const std::string body = R"({"accountToken":"tok-alice","browserSecret":")" + std::string(64, 'a') + "\"}";
    auto first = http_exchange(info.port, http_request_text("POST", "/pair", h, body));
    ASSERT_TRUE(first && first->status == 200);
    auto id = parse_json(first->body)->at("requestId").get<std::string>();
    ASSERT_TRUE(app.invoke("creative_pair_decide", {{"requestId", id}, {"desktopToken", "tok-alice"}, {"approve", true}}).ok);
    auto second = http_exchange(info.port, http_request_text("POST", "/pair", h, body));
    ASSERT_TRUE(second && second->status == 200 && second->body.find("approved") != std::string::npos);
  }
  // A gtest ASSERT cannot be used in a function that returns a value, so a failed exchange is
  // recorded and an empty reply is handed back for the caller's own checks to reject.
  HttpReply post(const std::string& body) {
    auto r = http_exchange(info.port, http_request_text("POST", "/posts", json_headers(info, info.port), body));
    EXPECT_TRUE(r);
    return r ? *r : HttpReply{};
  }
  HttpReply status(const std::string& id) {
    auto r = http_exchange(info.port, http_request_text("GET", "/posts/" + id, good_headers(info, info.port)));
    EXPECT_TRUE(r);
    return r ? *r : HttpReply{};
  }
  CommandAnswer update(const std::string& id, Json media, Json error) {
    Json args = {{"id", id}};
    // A discarded Json leaves the argument out altogether, while Json(nullptr) sends an explicit
    // null, so tests can tell a missing value from a null one.
    if (!media.is_discarded()) args["mediaId"] = media;
    if (!error.is_discarded()) args["error"] = error;
    return app.invoke("creative_instagram_post_update", args);
  }
  // Takes a new post to the running state and returns its id, or an empty string if the claim
  // failed. No other post may be waiting or running, or the route refuses this one.
  std::string queue_and_claim() {
    HttpReply r = post(post_body("data:image/png;base64", kPng));
    EXPECT_EQ(r.status, 202) << r.body;
    CommandAnswer c = app.invoke("creative_instagram_post_claim", {{"desktopToken", "tok-alice"}});
    EXPECT_TRUE(c.ok && c.value.is_object()) << c.error();
    return c.value.is_object() ? c.value["id"].get<std::string>() : "";
  }
  fs::path history() { return app.app().folders().roaming / kPostHistoryFileName; }

  // Declaration order matters: app is built with the URL of service, so service must be
  // constructed first, and it is also destroyed last.
  LoopbackHttpServer service;
  BridgeApp app;
  BridgeInfo info;
};

TEST_F(Posts, APostGoesFromQueuedToPublishedWithAHistoryLineForEachStep) {
  EXPECT_EQ(post(post_body("data:image/png;base64", kPng)).body,
            R"({"error":"Connect with same-account approval before publishing."})");
  // Before pairing even a status request is refused with 403, whether or not the id exists.
  EXPECT_EQ(status(id_of(1)).status, 403);
  connect();
  EXPECT_EQ(app.invoke("creative_instagram_post_pending", {{"desktopToken", ""}}).value, false)
      << "nothing waits, so no account check";

  HttpReply made = post(post_body("data:image/jpeg;base64", kJpeg, "A caption"));
  ASSERT_EQ(made.status, 202) << made.body;
  const std::string id = parse_json(made.body)->at("id").get<std::string>();
  EXPECT_EQ(made.body, R"({"id":")" + id +
                           R"(","state":"queued","message":"Waiting for Zemora to publish to Instagram.","mediaId":null})");
  EXPECT_EQ(post(post_body("data:image/png;base64", kPng)).body, R"({"error":"A post is already waiting for Zemora."})");
  // The empty token that was accepted while nothing waited is now an error, because a waiting post
  // makes the account matter.
  EXPECT_EQ(app.invoke("creative_instagram_post_pending", {{"desktopToken", ""}}).error(), "Sign in to Zemora first");
  EXPECT_EQ(app.invoke("creative_instagram_post_pending", {{"desktopToken", "tok-alice"}}).value, true);

  CommandAnswer claimed = app.invoke("creative_instagram_post_claim", {{"desktopToken", "tok-alice"}});
  ASSERT_TRUE(claimed.ok) << claimed.error();
  // The staged file is named after the post id, and its extension follows the declared type: .jpg
  // here, .png for the PNG posts in the other tests.
  const fs::path staged = app.app().folders().local / "corvanta-posts" / (id + ".jpg");
  EXPECT_EQ(to_json_text(claimed.value),
            R"({"id":")" + id + R"(","imagePath":)" + json_quote(staged.string()) + R"(,"caption":"A caption"})");
  EXPECT_EQ(read_text(staged), kJpeg);
  // With the only post already running, a second claim succeeds with null; having nothing to claim
  // is not an error.
  EXPECT_TRUE(app.invoke("creative_instagram_post_claim", {{"desktopToken", "tok-alice"}}).value.is_null());
  EXPECT_EQ(parse_json(status(id).body)->at("state"), "running");
  EXPECT_EQ(post(post_body("data:image/png;base64", kPng)).status, 400) << "a running post still blocks";

  ASSERT_TRUE(update(id, "1789", Json(nullptr)).ok);
  EXPECT_FALSE(fs::exists(staged)) << "a published post's staged image is deleted";
  EXPECT_EQ(status(id).body,
            R"({"id":")" + id + R"(","state":"published","message":"Instagram returned a media ID.","mediaId":"1789"})");
  // The first outcome is final: repeating even the identical update fails because the post has
  // left the running state. An id that was never queued gets a different message.
  EXPECT_EQ(update(id, "1789", Json(nullptr)).error(), "Post publish request is not running");
  EXPECT_EQ(update(id_of(7), "1", Json(nullptr)).error(), "Unknown post publish request");

  // The expected text is spelled out by hand instead of through history_line, so a change in field
  // order or spacing in post_status_json fails here.
  auto line = [&](const char* state, const char* message, const char* media) {
    return std::string("\n{\"status\":{\"id\":\"") + id + "\",\"state\":\"" + state + "\",\"message\":\"" + message +
           "\",\"mediaId\":" + media + "},\"account_id\":\"alice\"}\n";
  };
  // The file is appended to, never rewritten, during these steps. The queued line also carries a
  // different message from the one the browser was given for the same state.
  EXPECT_EQ(read_text(history()), line("queued", "Publication accepted by this PC.", "null") +
                                      line("running", "Publication started; verify the result before retrying.", "null") +
                                      line("published", "Instagram returned a media ID.", "\"1789\""));
  struct stat st {};
  ASSERT_EQ(::stat(history().c_str(), &st), 0);
  // Only the owner may read or write the history.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(post(post_body("data:image/png;base64", kPng)).status, 202) << "a finished post no longer blocks";
}

TEST_F(Posts, TheImageAndCaptionAreCheckedBeforeAJobExists) {
  connect();
  // The cases cover the prefix, the strict base64, the image bytes and the caption. The type is
  // matched case-sensitively, and "image/jpg" is a valid prefix, so PNG bytes under it fail on
  // their content. Missing padding and an embedded space both count as invalid base64.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {post_body("data:image/PNG;base64", kPng), "A generated PNG or JPEG is required."},
      {post_body("data:image/gif;base64", kPng), "A generated PNG or JPEG is required."},
      {R"({"imageData":"iVBORw0KGgo=","caption":""})", "A generated PNG or JPEG is required."},
      {post_body("data:image/jpg;base64", kPng), "The image is invalid or exceeds the 12 MB publishing limit."},
      {post_body("data:image/png;base64", kPng.substr(0, 15)), "The image is invalid or exceeds the 12 MB publishing limit."},
      {R"({"imageData":"data:image/png;base64,iVBORw0KGgo","caption":""})", "The image data is invalid."},
      {R"({"imageData":"data:image/png;base64,iVBO Rw0K","caption":""})", "The image data is invalid."},
      {post_body("data:image/png;base64", kPng, std::string(2'201, 'c')), "Caption is too long."},
      {post_body("data:image/png;base64", kPng, [] {
         // 1,100 two-byte characters plus one "c" are 1,101 characters but 2,201 bytes. The
         // refusal shows that the caption limit counts bytes.
         std::string c;
         for (int i = 0; i < 1'100; ++i) c += "\xc3\xa9";
         return c + "c";
       }()),
       "Caption is too long."},
  };
  for (const auto& c : cases) {
    HttpReply r = post(c.body);
    EXPECT_EQ(r.status, 400) << c.error;
    EXPECT_EQ(r.body, "{\"error\":" + json_quote(c.error) + "}");
  }
  EXPECT_FALSE(fs::exists(history())) << "no refused post left a line";
  // Exactly 2,200 bytes is still allowed, and JPEG bytes under "image/jpg" pass.
  EXPECT_EQ(post(post_body("data:image/jpg;base64", kJpeg, std::string(2'200, 'c'))).status, 202);
}

TEST_F(Posts, TheOutcomeIsTheMediaIdOrTheReportedError) {
  connect();
  // 299 one-byte characters and one two-byte character make 300 characters in 301 bytes. The
  // expected message is those 301 bytes, so the cut falls after 300 characters and does not split
  // the last one.
  const std::string long_error = std::string(299, 'e') + "\xc3\xa9" + std::string(100, 'x');
  struct Case {
    // A media id of 127 characters publishes the post; at 128 it is not accepted and the reported
    // error is used. With no error given a default message stands in, but an error that is given
    // as empty stays empty.
    Json media, error;
    std::string state, message;
  } cases[] = {
      {std::string(127, '9'), Json(nullptr), "published", "Instagram returned a media ID."},
      {std::string(128, '9'), Json("too long"), "failed", "too long"},
      {"", Json::value_t::discarded, "failed", "Instagram did not confirm publishing."},
      {Json::value_t::discarded, long_error, "failed", long_error.substr(0, 301)},
      {Json(nullptr), "", "failed", ""},
  };
  // Each pass must finish its post, since one that is still running would make the next
  // queue_and_claim fail.
  for (const auto& c : cases) {
    const std::string id = queue_and_claim();
    const fs::path staged = app.app().folders().local / "corvanta-posts" / (id + ".png");
    ASSERT_TRUE(fs::exists(staged));
    ASSERT_TRUE(update(id, c.media, c.error).ok);
    EXPECT_FALSE(fs::exists(staged)) << "the post is final either way: its staged image goes";
    auto s = parse_json(status(id).body);
    EXPECT_EQ(s->at("state"), c.state);
    EXPECT_EQ(s->at("message"), c.message);
  }
}

TEST_F(Posts, AnotherAccountsPostIsNotFoundAndNotClaimed) {
  connect();
  const std::string id = queue_and_claim();
  ASSERT_FALSE(id.empty());
  {
    // The owner is changed directly in the shared store, under its mutex, because the loopback
    // service knows no second account.
    std::lock_guard lock(app.state().posts->jobs_mu);
    app.state().posts->jobs.back()->account_id = "bob";
  }
  EXPECT_EQ(status(id).status, 404);
}

// A bridge started over a history file written beforehand.
struct Recovered {
  Result<BridgeInfo> started;
  std::vector<PostStatus> jobs;
};
// Starts a new bridge over the given bytes, or over no file at all for nullopt. The statuses are
// copied out because the app and its store end with this function; a failed start is returned too,
// for the caller to check.
Recovered start_over(const std::optional<std::string>& file) {
  BridgeApp app;
  fs::create_directories(app.app().folders().roaming);
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // start_bridge reads it.
  if (file) std::ofstream(app.app().folders().roaming / kPostHistoryFileName, std::ios::binary) << *file;
  Recovered r{start_bridge(app.handle(), app.state(), 7860), {}};
  std::lock_guard lock(app.state().posts->jobs_mu);
  for (const auto& j : app.state().posts->jobs) r.jobs.push_back(j->status);
  return r;
}

TEST(PostHistory, RecoveryNeverBringsAPostBackAsSendable) {
  const std::string a = id_of(10);
  const std::string done = history_line(a, "queued") + history_line(a, "running") + history_line(a, "published", "55");
  // The record cut off at the end is passed over, and the last complete line of the id,
  // "published", decides the state.
  auto same = start_over(done + "{\"status\":{\"id\":\"" + a + "\",\"sta");
  ASSERT_TRUE(same.started) << same.started.message();
  ASSERT_EQ(same.jobs.size(), 1u);
  EXPECT_EQ(post_status_json(same.jobs[0]),
            R"({"id":")" + a + R"(","state":"published","message":"Instagram returned a media ID.","mediaId":"55"})");

  std::string many;
  for (int i = 0; i < 25; ++i)
    many += history_line(id_of(i), i == 24 ? "published" : (i % 2 ? "running" : "queued"), i == 24 ? "7" : nullptr);
  // This line moves id 23 behind id 24, giving the order 0 to 22, 24, 23. Keeping the last 20 of
  // those 25 drops ids 0 to 4, so the list starts at 5 and ends at 23.
  many += history_line(id_of(23), "published", "");                      // no valid media id
  many += history_line("xyz", "queued") + history_line(id_of(99), "lost");  // skipped records
  many += history_line(id_of(98), "queued", nullptr, std::string(257, 'a'));
  auto kept = start_over(many);
  ASSERT_TRUE(kept.started) << kept.started.message();
  ASSERT_EQ(kept.jobs.size(), 20u);
  EXPECT_EQ(kept.jobs.front().id, id_of(5));
  EXPECT_EQ(kept.jobs.back().id, id_of(23)) << "the last line of an id decides its place";
  // Of the kept posts only id 24 has a usable media id. The queued and running ones, and id 23
  // with its empty id, all come back as unconfirmed.
  for (const auto& s : kept.jobs) {
    const bool published = s.id == id_of(24);
    EXPECT_EQ(s.state, published ? "published" : "unconfirmed") << s.id;
    if (!published) {
      EXPECT_EQ(s.message, "Previous publication requires verification; it was not resubmitted after restart.");
      EXPECT_FALSE(s.media_id);
    }
  }

  // A missing or blank file is a normal first start, but text without one usable record is an
  // error. The oversized file holds only line feeds, so its size is judged before its content. A
  // byte that is not valid UTF-8 refuses the whole file, even after a good record.
  struct Case {
    std::optional<std::string> file;
    std::string error;  // empty: starts with no jobs
  } cases[] = {
      {std::nullopt, ""},
      {"\n\n  \n\t\n", ""},
      {"{broken\n[1,2]\n", "Local post history could not be recovered. Check Instagram before sending another post."},
      {history_line("short", "queued"), "Local post history could not be recovered. Check Instagram before sending another post."},
      {std::string(2'097'153, '\n'), "Local post history exceeds its safe size limit; history recovery is required."},
      {history_line(a, "queued") + "\xff\n", "Cannot read local post history"},
  };
  for (const auto& c : cases) {
    auto r = start_over(c.file);
    EXPECT_EQ(r.started ? "" : r.started.message(), c.error);
    EXPECT_TRUE(r.jobs.empty());
  }
}

TEST_F(Posts, AFullHistoryStopsNewPostsAndCreatesNoJob) {
  connect();
  // One byte too little room for the queued record of a new post with its
  // two line feeds.
  const std::string probe = history_line(id_of(0), "queued");  // any id has 32 digits
  // The probe has a line feed at each end, so record is the length without them and a new post
  // needs record + 2 bytes. Filling up to the limit less record + 1 leaves it one byte short.
  const std::size_t record = probe.size() - 2;
  std::ofstream(history(), std::ios::binary | std::ios::app) << std::string(kPostHistoryLimit - record - 1, '\n');
  HttpReply r = post(post_body("data:image/png;base64", kPng));
  EXPECT_EQ(r.body, R"({"error":"Local post history is full; recovery is required before another publication."})");
  // The refused post must not be waiting in memory either, or it could be claimed without a
  // history line.
  EXPECT_FALSE(app.invoke("creative_instagram_post_pending", {{"desktopToken", "tok-alice"}}).value.get<bool>());
  // One byte less and it fits to the last byte.
  fs::resize_file(history(), kPostHistoryLimit - record - 2);
  EXPECT_EQ(post(post_body("data:image/png;base64", kPng)).status, 202);
  EXPECT_EQ(fs::file_size(history()), kPostHistoryLimit);
}

TEST_F(Posts, AClaimWhoseHistoryLineFailsLeavesNoStagedImage) {
  connect();
  HttpReply made = post(post_body("data:image/png;base64", kPng));
  ASSERT_EQ(made.status, 202) << made.body;
  const std::string id = parse_json(made.body)->at("id").get<std::string>();
  // Room for nothing more: the claim's "running" line cannot be written.
  const auto size = fs::file_size(history());
  // Pads the file to exactly the limit, after the queued line is already in it, so the claim is
  // the first write to fail.
  std::ofstream(history(), std::ios::binary | std::ios::app) << std::string(kPostHistoryLimit - size, '\n');
  EXPECT_EQ(app.invoke("creative_instagram_post_claim", {{"desktopToken", "tok-alice"}}).error(),
            "Local post history is full; recovery is required before another publication.");
  // The failed claim does not put the post back to queued: it ends as unconfirmed, so it cannot be
  // sent later without a record of its start.
  EXPECT_EQ(parse_json(status(id).body)->at("state"), "unconfirmed");
  EXPECT_FALSE(fs::exists(app.app().folders().local / "corvanta-posts" / (id + ".png")))
      << "a post that can never be claimed again keeps no image behind";
}

TEST_F(Posts, AFullDiskRefusesThePostAndCreatesNoJob) {
  connect();
  const fs::path roaming = app.app().folders().roaming;
  fs::remove(history());
  // The mount covers the roaming folder with an empty 64 KiB file system, so the disk can be
  // filled without touching the real one. It needs privileges, hence the skip.
  if (::mount("tmpfs", roaming.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs privileges this run does not have";
  struct Unmount {
    std::string at;
    // Runs on every way out of the test, failed assertions included, and before the fixture's app
    // is destroyed. The lazy detach works even if a file there is still open.
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{roaming.string()};
  {
    std::ofstream fill(roaming / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // 64 blocks of 4 KiB are 256 KiB, four times the space, so the stream fails before the loop
    // ends. Flushing each block makes the failure show at once.
    for (int i = 0; i < 64 && fill; ++i) fill << block << std::flush;
  }
  HttpReply r = post(post_body("data:image/png;base64", kPng));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body,
            R"({"error":"Post history could not be saved reliably; check the existing request before retrying."})");
  EXPECT_FALSE(app.invoke("creative_instagram_post_pending", {{"desktopToken", "tok-alice"}}).value.get<bool>());
  // The history file exists but is empty: whatever the failed append had written was taken back,
  // so later records do not follow a fragment.
  EXPECT_EQ(fs::file_size(history()), 0u) << "no half line was left";
}

TEST_F(Posts, AClaimThatCannotStageTheImageLeavesThePostClaimable) {
  connect();
  ASSERT_EQ(post(post_body("data:image/png;base64", kPng)).status, 202);
  fs::create_directories(app.app().folders().local);
  // A regular file under the folder's name makes creating the staging folder fail.
  std::ofstream(app.app().folders().local / "corvanta-posts") << "a file in the folder's place";
  EXPECT_EQ(app.invoke("creative_instagram_post_claim", {{"desktopToken", "tok-alice"}}).error(),
            "Unable to prepare the post publish directory");
  fs::remove(app.app().folders().local / "corvanta-posts");
  // With the obstacle gone the same post can be claimed, so a failure in staging leaves it queued,
  // unlike a failed history line, which makes it unconfirmed.
  EXPECT_TRUE(app.invoke("creative_instagram_post_claim", {{"desktopToken", "tok-alice"}}).value.is_object());
}

}  // namespace
}  // namespace post_jobs_test
}  // namespace zem::test
