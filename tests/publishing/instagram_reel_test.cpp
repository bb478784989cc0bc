// The reel flow through the Graph API and its resumable upload host,
// scenario by scenario against the suite's fake services.
#include "publishing/instagram_reel.hpp"
#include "publishing/publish_fixture.hpp"

namespace zem {
namespace instagram_reel_test {
namespace {

namespace fs = std::filesystem;
using namespace publishing;
using test::closed_reply;
using test::json_reply;
using test::Scripted;
using test::text_reply;

// Runs publish_instagram_reel against a fake server whose replies are scripted per path, and
// checks both the outcome and the requests it made. A publish creates a container, uploads the
// file to it, polls its status until it is finished, publishes it and then asks for the link. The
// scenario table stops that chain at different steps; the other tests check the exact fields of
// each request and the refusals made before anything is sent. Pauses between polls are recorded by
// the fixture, so tests can count them.
constexpr char kAccount[] = "17841400000000002";
// Holds the account id as bare digits, while request() supplies it with dashes and spaces. These
// paths are therefore met only if the id is cleaned first: " 1784-1400-0000-0000-2 " becomes
// 17841400000000002.
const std::string kMediaPath = std::string("/v20.0/") + kAccount + "/media";
const std::string kPublishPath = std::string("/v20.0/") + kAccount + "/media_publish";
// This path and the status path contain the id that kContainer returns, so the two must change
// together.
const std::string kUploadPath = "/ig-api-upload/v20.0/cont_1";
const std::string kStatusPath = "/v20.0/cont_1";
// Ends in the id from kPublished, which the link lookup has to use in place of the container's.
const std::string kLinkPath = "/v20.0/18000000000000009";

const Scripted kContainer = json_reply(200, R"({"id":"cont_1"})");
const Scripted kUploaded = json_reply(200, R"({"success":true,"message":"Upload successful."})");
// The status_code decides whether polling goes on; the status text serves as the detail in an
// error message.
const Scripted kFinished = json_reply(200, R"({"status_code":"FINISHED","status":"Finished: Media has been uploaded","id":"cont_1"})");
const Scripted kInProgress = json_reply(200, R"({"status_code":"IN_PROGRESS","status":"In Progress: 40%","id":"cont_1"})");
const Scripted kPublished = json_reply(200, R"({"id":"18000000000000009"})");
const Scripted kLink = json_reply(200, R"({"permalink":"https://www.instagram.com/reel/Cabc/","id":"18000000000000009"})");

// The five reply lists stand in the order of the calls, and a list stays empty where the step is
// not reached. The last reply of a list repeats once the list runs out: "never finished" scripts a
// single kInProgress and expects 90 checks.
struct Scenario {
  const char* name;
  std::vector<Scripted> container, upload, status, publish, link;
  std::string outcome;  // the result's JSON, or the error text
  // Also the expected number of pauses, since each status check is preceded by one.
  std::size_t checks = 0;
  // Scenarios that fail at the container set this to 0, proving that no video bytes are sent
  // without a usable container.
  std::size_t uploads = 1;
};

class InstagramReel : public test::PublishTest {
 protected:
  InstagramReelRequest request(const fs::path& file) {
    InstagramReelRequest q;
    // The tab and the trailing space must be trimmed off; the request test below expects the bare
    // token in every field and header.
    q.access_token = std::string("\t") + test::kSentinel + " ";
    q.account_id = std::string(" 1784-1400-0000-0000-2 ");
    q.video_path = file.string();
    return q;
  }
  void run(const Scenario& s) {
    SCOPED_TRACE(s.name);
    // A server of its own for each scenario, so neither scripted replies nor logged requests carry
    // over from the one before.
    test::FakePublishServer server;
    // API calls and the upload go to separate hosts in env_; both point at one server here, and
    // the paths alone tell them apart.
    env_.hosts.graph = env_.hosts.graph_upload = server.base();
    server.script("POST", kMediaPath, s.container);
    server.script("POST", kUploadPath, s.upload);
    server.script("GET", kStatusPath, s.status);
    server.script("POST", kPublishPath, s.publish);
    server.script("GET", kLinkPath, s.link);
    // The fixture's list outlives each run, so without this the count of pauses would add up
    // across scenarios.
    sleeps_.clear();
    auto got = publish_instagram_reel(env_, request(video("reel bytes")));
    // Success and failure are folded into one string, which lets the table hold a single expected
    // text for either.
    const std::string outcome = got.ok() ? got->dump() : got.message();
    test::expect_message(outcome, s.outcome);
    EXPECT_EQ(server.requests_to("GET", kStatusPath).size(), s.checks);
    // In the first scenario the replies are in progress, then finished: two checks and two pauses,
    // with none after the last reply.
    EXPECT_EQ(sleeps().size(), s.checks);
    EXPECT_EQ(server.requests_to("POST", kUploadPath).size(), s.uploads);
    // The predicate allows the token in every logged request; the outcome passed last is where it
    // must not show up, even when the server's refusal repeats it.
    test::expect_sentinel_only_in(server.log(), [](const auto&) { return true; },
                                  {got.ok() ? got->dump() : got.message()});
  }
};

TEST_F(InstagramReel, Scenarios) {
  // The 90 checks are 7.5 minutes, or 450 seconds, at 5 seconds each. A status reply with code 200
  // that is not JSON only costs one more round, as "processing error with detail" shows with its 3
  // checks, while an HTTP error or a dropped connection ends polling at once. After publishing the
  // rule turns round: the reel is already out, so a missing id or a failed link lookup still
  // counts as success, with an empty url.
  const Scenario scenarios[] = {
      {"published with its link", {kContainer}, {kUploaded}, {kInProgress, kFinished}, {kPublished}, {kLink},
       R"({"platform":"instagram","id":"18000000000000009","url":"https://www.instagram.com/reel/Cabc/"})", 2},
      {"container refused",
       {json_reply(400, R"({"error":{"message":"(#10) The user is not an Instagram Business","type":"OAuthException","code":10}})")},
       {}, {}, {}, {}, "Instagram container failed (HTTP 400): (#10) The user is not an Instagram Business", 0, 0},
      {"container refusal echoing the token",
       {json_reply(400, std::string(R"({"error":{"message":"bad SENTINEL-tok3n/+=?&\"x"}})"))}, {}, {}, {}, {},
       "Instagram container failed (HTTP 400): bad [hidden]", 0, 0},
      {"container answer not JSON", {text_reply(200, "ok")}, {}, {}, {}, {}, "Instagram reply unreadable: ", 0, 0},
      {"container without id", {json_reply(200, R"({"id":""})")}, {}, {}, {}, {},
       "Instagram did not return a media container id.", 0, 0},
      {"container id that is no id", {json_reply(200, R"({"id":"1/../../x"})")}, {}, {}, {}, {},
       "Instagram returned a media container id that cannot be used.", 0, 0},
      {"container not answered", {closed_reply()}, {}, {}, {}, {}, "Instagram container request failed: ", 0, 0},
      {"upload refused", {kContainer}, {json_reply(400, R"({"debug_info":{"type":"ProcessingFailedError","message":"Request processing failed"}})")},
       {}, {}, {},
       R"(Instagram upload failed (HTTP 400): {"debug_info":{"type":"ProcessingFailedError","message":"Request processing failed"}})", 0},
      {"upload cut off", {kContainer}, {closed_reply()}, {}, {}, {}, "Instagram upload was interrupted: ", 0},
      {"processing error with detail", {kContainer}, {kUploaded},
       {kInProgress, text_reply(200, "not json"), json_reply(200, R"({"status_code":"ERROR","status":"Error: bad codec"})")},
       {}, {}, "Instagram could not process the reel (ERROR): Error: bad codec", 3},
      {"expired without detail", {kContainer}, {kUploaded}, {json_reply(200, R"({"status_code":"EXPIRED"})")}, {}, {},
       "Instagram could not process the reel (EXPIRED): no detail", 1},
      {"status refused", {kContainer}, {kUploaded}, {json_reply(500, R"({"error":{"message":"Service temporarily unavailable"}})")},
       {}, {}, "Instagram status check failed (HTTP 500): Service temporarily unavailable", 1},
      {"status not answered", {kContainer}, {kUploaded}, {closed_reply()}, {}, {}, "Instagram status check failed: ", 1},
      {"never finished", {kContainer}, {kUploaded}, {kInProgress}, {kPublished}, {},
       "Instagram was still processing the reel after 7.5 minutes (status IN_PROGRESS). It was not published.", 90},
      {"never finished, last reply without code", {kContainer}, {kUploaded},
       {kInProgress, kInProgress, json_reply(200, R"({"id":"cont_1"})")}, {}, {},
       "Instagram was still processing the reel after 7.5 minutes (status ). It was not published.", 90},
      {"publish refused", {kContainer}, {kUploaded}, {kFinished},
       {json_reply(400, R"({"error":{"message":"Media ID is not available","code":9007}})")}, {},
       "Instagram publish failed (HTTP 400): Media ID is not available", 1},
      {"publish not answered", {kContainer}, {kUploaded}, {kFinished}, {closed_reply()}, {},
       "Instagram publish request failed: ", 1},
      {"publish without id: no link asked", {kContainer}, {kUploaded}, {kFinished}, {text_reply(200, "done")}, {kLink},
       R"({"platform":"instagram","id":"","url":""})", 1},
      {"link lookup failing is no failure", {kContainer}, {kUploaded}, {kFinished}, {kPublished},
       {json_reply(500, R"({"error":{"message":"x"}})")}, R"({"platform":"instagram","id":"18000000000000009","url":""})", 1},
  };
  for (const auto& s : scenarios) run(s);
}

TEST_F(InstagramReel, RequestsCarryTheFieldsAndHeadersOfEachStep) {
  // Large enough that file_size and the received body both have something definite to match.
  std::string bytes(70000, 'r');
  server_.script("POST", kMediaPath, {kContainer});
  server_.script("POST", kUploadPath, {kUploaded});
  server_.script("GET", kStatusPath, {kFinished});
  server_.script("POST", kPublishPath, {kPublished});
  server_.script("GET", kLinkPath, {kLink});
  auto q = request(video(bytes));
  // Longer than the 2200 characters that are sent, so the expected caption below is the cut one.
  q.caption = std::string(3000, 'c');
  // Only the digits are kept, giving 1234.
  q.location_id = "loc 12-34";
  // Zero is a real offset and must be sent as "0", not taken as unset and replaced by the default
  // 1500.
  q.thumb_offset_ms = 0;
  q.share_to_feed = false;
  auto got = publish_instagram_reel(env_, q);
  ASSERT_TRUE(got.ok()) << got.message();
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // The fields are compared as an ordered list, so moving one in the form breaks this even if the
  // values stay the same. The location_id comes last, after the token, and is present only when
  // one was given.
  EXPECT_EQ(test::form_fields(server_.requests_to("POST", kMediaPath).at(0).body),
            (Fields{{"media_type", "REELS"},
                    {"upload_type", "resumable"},
                    {"caption", std::string(2200, 'c')},
                    {"share_to_feed", "false"},
                    {"thumb_offset", "0"},
                    {"access_token", test::kSentinel},
                    {"location_id", "1234"}}));
  auto upload = server_.requests_to("POST", kUploadPath).at(0);
  // The upload carries the token in this header with the OAuth scheme, while the other steps send
  // it as a form or query field.
  EXPECT_EQ(upload.header("Authorization"), std::string("OAuth ") + test::kSentinel);
  EXPECT_EQ(upload.header("offset"), "0");
  EXPECT_EQ(upload.header("file_size"), "70000");
  // Compared inside EXPECT_TRUE, so a mismatch does not print 70000 bytes.
  EXPECT_TRUE(upload.body == bytes);
  EXPECT_EQ(test::form_fields(server_.requests_to("GET", kStatusPath).at(0).query),
            (Fields{{"fields", "status_code,status"}, {"access_token", test::kSentinel}}));
  EXPECT_EQ(test::form_fields(server_.requests_to("POST", kPublishPath).at(0).body),
            (Fields{{"creation_id", "cont_1"}, {"access_token", test::kSentinel}}));
  EXPECT_EQ(test::form_fields(server_.requests_to("GET", kLinkPath).at(0).query),
            (Fields{{"fields", "permalink"}, {"access_token", test::kSentinel}}));
  // There is one 5 second pause although the first check already finds the reel finished, so the
  // wait comes before the check.
  EXPECT_EQ(sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)});
}

TEST_F(InstagramReel, DefaultsAndTheNotConnectedRefusal) {
  // The file is missing on purpose: the first two refusals still speak of the connection, so the
  // account and token are checked before the file is opened.
  InstagramReelRequest q = request(dir_ / "missing.mp4");
  // Has no digits, so nothing is left of it after cleaning and it counts as not set.
  q.account_id = "acct";
  EXPECT_EQ(publish_instagram_reel(env_, q).message(),
            "Instagram is not connected: save the access token and Business account ID in Settings \u2192 Connected Services Directory.");
  q.account_id = "12";
  // Blank after trimming, with a usable account id, so the token alone causes this refusal.
  q.access_token = "  ";
  EXPECT_EQ(publish_instagram_reel(env_, q).message(),
            "Instagram is not connected: save the access token and Business account ID in Settings \u2192 Connected Services Directory.");
  // With the id and token both usable, the missing file is the next thing to stop the publish.
  q.access_token = "t";
  EXPECT_EQ(publish_instagram_reel(env_, q).message(), "Could not read the edited video: No such file or directory (os error 2)");
  // None of the three refusals reached the server, so an unreadable file leaves no container
  // behind.
  EXPECT_TRUE(server_.log().empty());
  // The form takes its token from the second argument, not from the request: "t" appears below
  // although the request holds the sentinel. An empty caption is still sent, while an unset
  // location is left out.
  auto form = reel_container_form(request(video()), "t");
  EXPECT_EQ(form, (std::vector<std::pair<std::string, std::string>>{{"media_type", "REELS"},
                                                                    {"upload_type", "resumable"},
                                                                    {"caption", ""},
                                                                    {"share_to_feed", "true"},
                                                                    {"thumb_offset", "1500"},
                                                                    {"access_token", "t"}}));
}

}  // namespace
}  // namespace instagram_reel_test
}  // namespace zem
