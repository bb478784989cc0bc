// Publishing a video through the account service's relay and the Graph
// API, scenario by scenario against the suite's fake services.
#include "core/base64.hpp"
#include "publishing/instagram_video.hpp"
#include "publishing/publish_fixture.hpp"

namespace zem {
namespace instagram_video_test {
namespace {

namespace fs = std::filesystem;
using namespace publishing;
using test::closed_reply;
using test::json_reply;
using test::Scripted;
using test::text_reply;

// Plays publish_instagram_video against scripted answers for each step: relay upload, container,
// status checks, publish and clean-up. A Scenario holds the answers and the expected outcome; run
// starts a fresh fake server for it, points env_ there, and compares the result, the progress
// events, the waits and the requests the server logged. It also checks that the account token goes
// to the relay in a header and that neither token shows in events or results. The second test uses
// the fixture's own server and looks at the request contents field by field.
constexpr char kRelay[] = "/api/proxy/instagram/upload-video";
constexpr char kIgUser[] = "17841400000000001";
// Contains the sentinel, so one search for that text finds this token as well as the access token,
// which is the bare sentinel.
const std::string kZemToken = std::string("zem-") + test::kSentinel;

class RecordingEvents final : public ipc::EventSink {
 public:
  // Name and payload become one string, so a whole run's events can be compared as a list, order
  // included.
  void emit(std::string_view event, const Json& payload) override {
    events.push_back(std::string(event) + " " + payload.dump());
  }
  // Drops the target, so an event sent to one receiver is recorded like a broadcast.
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::string> events;
};

// The table fills these members by position, so their order is fixed by the rows; a new member
// belongs at the end with a default, or each row must change. An empty reply list means that no
// answer is scripted for that step.
struct Scenario {
  const char* name;
  std::vector<Scripted> relay, container, status, publish, relay_delete;
  std::string result;  // the result's JSON; "{path}" is the video's path
  // Also the expected number of waits, as the flow sleeps once for each check, including the one
  // that finds the video finished.
  std::size_t status_checks = 0;
  // Expected to be 1 once the relay has given both a url and an id, even if a later step fails;
  // without an id there is nothing to address the delete to.
  std::size_t deletes = 0;
  // False for the rows that fail in reading or uploading the video. It stays true when the
  // container is refused, because that stage is announced before the container is requested.
  bool publishing_stage = true;
  std::string container_id = "cont_1";
  bool missing_file = false;
};

const Scripted kRelayOk = json_reply(200, R"({"url":"https://relay.example/v/1.mp4","id":"rel-1"})");
const Scripted kContainerOk = json_reply(200, R"({"id":"cont_1"})");
const Scripted kFinished = json_reply(200, R"({"status_code":"FINISHED","id":"cont_1"})");
const Scripted kInProgress = json_reply(200, R"({"status_code":"IN_PROGRESS","id":"cont_1"})");
const Scripted kPublished = json_reply(200, R"({"id":"18000000000000001"})");
const std::string kSuccess = R"({"success":true,"permalink":"18000000000000001","error":null})";

// Quoting the message through json_quote lets it hold characters that JSON escapes, such as
// quotes.
std::string failed(const std::string& error) { return R"({"success":false,"permalink":null,"error":)" + json_quote(error) + "}"; }

class InstagramVideo : public test::PublishTest {
 protected:
  void run(const Scenario& s) {
    SCOPED_TRACE(s.name);
    // A server per scenario starts with an empty log, so the request counts below belong to this
    // scenario alone.
    test::FakePublishServer server;
    env_.hosts.account_service = server.base();
    env_.hosts.instagram_graph = server.base() + "/v23.0";
    server.script("POST", kRelay, s.relay);
    server.script("DELETE", std::string(kRelay) + "/rel-1", s.relay_delete);
    server.script("POST", std::string("/v23.0/") + kIgUser + "/media", s.container);
    server.script("GET", "/v23.0/" + s.container_id, s.status);
    server.script("POST", std::string("/v23.0/") + kIgUser + "/media_publish", s.publish);
    const fs::path file = s.missing_file ? dir_ / "gone.mp4" : video("reel bytes");
    // The fixture outlives the scenario; without this the waits of earlier rows would add to the
    // count.
    sleeps_.clear();
    RecordingEvents events;
    auto result = publish_instagram_video(
        env_, events, InstagramVideoPost{kZemToken, file.string(), "Caption & more", test::kSentinel, kIgUser});
    std::string expected = s.result;
    // The table is written before the temporary directory's path is known, so the marker is
    // swapped here; 6 is the length of "{path}".
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, file.string());
    EXPECT_EQ(result.to_json().dump(), expected);

    std::vector<std::string> stages = {R"(instagram-publish-progress {"stage":"uploading"})"};
    if (s.publishing_stage) stages.push_back(R"(instagram-publish-progress {"stage":"publishing"})");
    // Compares the full list, so a repeated, missing or misplaced stage fails as well.
    EXPECT_EQ(events.events, stages);
    EXPECT_EQ(server.requests_to("GET", "/v23.0/" + s.container_id).size(), s.status_checks);
    EXPECT_EQ(sleeps().size(), s.status_checks);
    for (auto d : sleeps()) EXPECT_EQ(d, std::chrono::seconds(5));
    EXPECT_EQ(server.requests_to("DELETE", std::string(kRelay) + "/rel-1").size(), s.deletes);

    // Relay calls are told from Graph calls by their path. The account token is a Bearer header on
    // the first kind, and the second kind must have no such header, since the access token travels
    // in its form or query fields.
    for (const auto& r : server.log()) {
      if (r.path.starts_with("/api/")) {
        EXPECT_EQ(r.header("Authorization"), "Bearer " + kZemToken);
      } else {
        EXPECT_FALSE(r.has_header("Authorization")) << r.path;
      }
    }
    std::vector<std::string> shown = events.events;
    shown.push_back(result.to_json().dump());
    // The predicate accepts each logged request, so what this call guards is the text in shown:
    // the events and the result.
    test::expect_sentinel_only_in(server.log(), [](const auto&) { return true; }, shown);
  }
};

// The rows that echo a token check that it is masked wherever it turns up in an error: whole, cut
// short, in upper case or in base64. The text around it survives, so "bad token
// ZEM-SENTINEL-TOK3N..." becomes "bad token [hidden]...".
TEST_F(InstagramVideo, Scenarios) {
  // The numbers after the result are status checks and deletes. The row that never finishes makes
  // 30 checks with a 5-second wait each, 150 seconds in all, which is the 2.5 minutes in its
  // message. In the row that fails on the third check, the unreadable second answer counts as not
  // finished yet, and the ERROR then ends the polling. A container answer is judged by its id and
  // not by its HTTP status, so a 500 with an id goes on to success.
  const Scenario scenarios[] = {
      {"finished on the first check", {kRelayOk}, {kContainerOk}, {kFinished}, {kPublished}, {}, kSuccess, 1, 1},
      {"unreadable video", {kRelayOk}, {}, {}, {}, {},
       failed("Could not read the rendered video at {path}: No such file or directory (os error 2)"), 0, 0, false,
       "cont_1", true},
      {"relay refuses with plain text", {text_reply(413, "Request Entity Too Large")}, {}, {}, {}, {},
       failed("Video upload failed: Request Entity Too Large"), 0, 0, false},
      {"relay refusal echoing the token", {text_reply(401, "bad token " + kZemToken)}, {}, {}, {}, {},
       failed("Video upload failed: bad token [hidden]"), 0, 0, false},
      {"relay refusal echoing the token cut, upper-cased and encoded",
       {text_reply(401, "bad token ZEM-SENTINEL-TOK3N... (" + base64_encode(kZemToken) + ")")}, {}, {}, {}, {},
       failed("Video upload failed: bad token [hidden]... ([hidden])"), 0, 0, false},
      {"container refusal echoing the access token's head", {kRelayOk},
       {json_reply(400, R"({"error":{"message":"Malformed access token SENTINEL-tok3n/+...","code":190}})")}, {}, {}, {},
       failed("Malformed access token [hidden]..."), 0, 1},
      {"relay answers nothing", {closed_reply()}, {}, {}, {}, {},
       failed("Video upload failed: Server returned nothing (no headers, no data)"), 0, 0, false},
      {"relay without id: no clean-up", {json_reply(200, R"({"url":"https://relay.example/v/1.mp4"})")},
       {kContainerOk}, {kFinished}, {kPublished}, {}, kSuccess, 1, 0},
      {"relay without url", {json_reply(200, R"({"id":"rel-1"})")}, {}, {}, {}, {},
       failed("Upload response was missing a url"), 0, 0, false},
      {"relay with a non-text url", {json_reply(200, R"({"url":5,"id":"rel-1"})")}, {}, {}, {}, {},
       failed("Upload response was missing a url"), 0, 0, false},
      {"container refused with a Graph error", {kRelayOk},
       {json_reply(400, R"({"error":{"message":"Invalid OAuth access token.","type":"OAuthException","code":190,"fbtrace_id":"A1"}})")},
       {}, {}, {}, failed("Invalid OAuth access token."), 0, 1},
      {"container answer not JSON", {kRelayOk}, {text_reply(500, "<html>oops</html>")}, {}, {}, {},
       failed("Instagram rejected the video container"), 0, 1},
      {"container error without message", {kRelayOk}, {json_reply(400, R"({"error":{"code":1}})")}, {}, {}, {},
       failed("Instagram rejected the video container"), 0, 1},
      {"an error status with an id is a success", {kRelayOk}, {json_reply(500, R"({"id":"cont_1"})")}, {kFinished},
       {kPublished}, {}, kSuccess, 1, 1},
      {"a container id that is no id", {kRelayOk}, {json_reply(200, R"({"id":"../me"})")}, {}, {}, {},
       failed("Instagram returned a media container id that cannot be used."), 0, 1},
      {"never finished", {kRelayOk}, {kContainerOk}, {kInProgress}, {kPublished}, {},
       failed("Instagram is still processing the video after 2.5 minutes \u2014 try publishing again shortly, the "
              "container may still finish on its own."),
       30, 1},
      {"error on the third check", {kRelayOk}, {kContainerOk}, {kInProgress, text_reply(200, "not json"), json_reply(200, R"({"status_code":"ERROR"})")},
       {kPublished}, {}, failed("Instagram failed to process the video"), 3, 1},
      {"status check without answer", {kRelayOk}, {kContainerOk}, {closed_reply()}, {}, {},
       failed("Instagram status check failed: Server returned nothing (no headers, no data)"), 1, 1},
      {"publish refused", {kRelayOk}, {kContainerOk}, {kFinished},
       {json_reply(400, R"({"error":{"message":"Media ID is not available","code":9007}})")}, {},
       failed("Media ID is not available"), 1, 1},
      {"publish without id or message", {kRelayOk}, {kContainerOk}, {kFinished}, {json_reply(200, "{}")}, {},
       failed("Instagram publish failed"), 1, 1},
      {"a failing clean-up changes nothing", {kRelayOk}, {kContainerOk}, {kFinished}, {kPublished}, {closed_reply()},
       kSuccess, 1, 1},
  };
  for (const auto& s : scenarios) run(s);
}

TEST_F(InstagramVideo, RequestsCarryWhatTheGraphApiExpects) {
  server_.script("POST", kRelay, {kRelayOk});
  server_.script("POST", std::string("/v23.0/") + kIgUser + "/media", {kContainerOk});
  server_.script("GET", "/v23.0/cont_1", {kFinished});
  server_.script("POST", std::string("/v23.0/") + kIgUser + "/media_publish", {kPublished});
  RecordingEvents events;
  // The caption has outer spaces and an ampersand: it must arrive untrimmed, and the ampersand
  // must be encoded or it would split the form field.
  auto result = publish_instagram_video(
      env_, events, InstagramVideoPost{kZemToken, video("the reel").string(), " Caption & more ", test::kSentinel, kIgUser});
  // The error is dereferenced when the assertion fails, not on success, where it has no value.
  ASSERT_TRUE(result.success) << *result.error;

  // at(0) throws if the request was never made, which fails the test here instead of reading past
  // the end.
  auto relay = server_.requests_to("POST", kRelay).at(0);
  auto parts = test::multipart_parts(relay.header("Content-Type"), relay.body);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "video");
  EXPECT_EQ(parts[0].file_name, "reel.mp4");
  EXPECT_EQ(parts[0].content_type, "video/mp4");
  EXPECT_EQ(parts[0].data, "the reel");

  auto container = server_.requests_to("POST", std::string("/v23.0/") + kIgUser + "/media").at(0);
  EXPECT_EQ(container.header("Content-Type"), "application/x-www-form-urlencoded");
  // The list fixes the order of the fields as well as their values, and the video_url must be the
  // one the relay answered with.
  EXPECT_EQ(test::form_fields(container.body),
            (std::vector<std::pair<std::string, std::string>>{{"media_type", "REELS"},
                                                              {"video_url", "https://relay.example/v/1.mp4"},
                                                              {"caption", " Caption & more "},
                                                              {"access_token", test::kSentinel}}));
  auto status = server_.requests_to("GET", "/v23.0/cont_1").at(0);
  // A GET sends its access token in the query; the two POSTs send it in the body.
  EXPECT_EQ(test::form_fields(status.query),
            (std::vector<std::pair<std::string, std::string>>{{"fields", "status_code"}, {"access_token", test::kSentinel}}));
  auto publish = server_.requests_to("POST", std::string("/v23.0/") + kIgUser + "/media_publish").at(0);
  // creation_id is the container's id, which ties this request to the one that created it.
  EXPECT_EQ(test::form_fields(publish.body),
            (std::vector<std::pair<std::string, std::string>>{{"creation_id", "cont_1"}, {"access_token", test::kSentinel}}));
}

}  // namespace
}  // namespace instagram_video_test
}  // namespace zem
