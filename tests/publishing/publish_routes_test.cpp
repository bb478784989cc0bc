// Which way a post goes out: the account service's relay only when its
// address is set, a scheduled post without a Zemora token straight through
// the Graph API, and the stages a direct publish reports on its way.
#include "publishing/account_service.hpp"
#include "publishing/graph_photo.hpp"
#include "publishing/instagram_image.hpp"
#include "publishing/instagram_reel.hpp"
#include "publishing/instagram_scheduler.hpp"
#include "publishing/instagram_video.hpp"
#include "publishing/publish_fixture.hpp"

namespace zem {
namespace publish_routes_test {
namespace {

namespace fs = std::filesystem;
using namespace publishing;
using test::json_reply;

// An id of plain digits comes through path escaping unchanged, so the scripted paths below can be
// built by joining strings.
constexpr char kAccount[] = "17841400000000002";
// The version here is v20.0, while the fixture ends `instagram_graph` in `/v23.0`. A request built
// on that host would not match this path, so a hit here also shows which Graph host the flow used.
const std::string kMediaPath = std::string("/v20.0/") + kAccount + "/media";

// Keeps each event as one string, name first and compact JSON after it, so that a test can compare
// names, payloads, count and order in a single vector comparison. The list has no lock and expects
// events from one thread at a time.
class Events final : public ipc::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    events.push_back(std::string(event) + " " + payload.dump());
  }
  // The target is dropped and the event is recorded like a broadcast one, so a test cannot tell
  // the two apart.
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::string> events;
};

class PublishRoutes : public test::PublishTest {
 protected:
  // The fake Graph API's answers for one whole direct reel publish.
  void script_direct_reel() {
    // The ids link the steps: this answer's `cont_1` is part of the upload and status paths, and
    // the `1800009` from media_publish is part of the permalink path. A flow that used a wrong id
    // would ask for a path with no script.
    server_.script("POST", kMediaPath, {json_reply(200, R"({"id":"cont_1"})")});
    // The upload has its own host in production. The fixture points that host at the same fake
    // server, so one server can script the whole flow.
    server_.script("POST", "/ig-api-upload/v20.0/cont_1", {json_reply(200, R"({"success":true})")});
    // FINISHED at the first reading gives the flow no reason to poll again.
    server_.script("GET", "/v20.0/cont_1", {json_reply(200, R"({"status_code":"FINISHED"})")});
    server_.script("POST", std::string("/v20.0/") + kAccount + "/media_publish", {json_reply(200, R"({"id":"1800009"})")});
    server_.script("GET", "/v20.0/1800009", {json_reply(200, R"({"permalink":"https://www.instagram.com/reel/Cabc/"})")});
  }
  // The Zemora token is the one thing that varies, because together with the account service's
  // address it decides the route. The video is really written to disk, so the flow has a file to
  // send, and the access token is the sentinel, so a message that repeats it can be recognised.
  ScheduledPost post(const std::string& zem_token) {
    ScheduledPost p;
    p.id = "ig_1_abcdef";
    p.video_path = video("reel bytes").string();
    p.caption = "Teak sofas";
    p.access_token = test::kSentinel;
    p.ig_user_id = kAccount;
    p.ig_username = "studio";
    p.zem_token = zem_token;
    return p;
  }
};

TEST(PublishHostsDefaults, ProvidersHaveTheirPublicAddressesAndTheAccountServiceNone) {
  // With empty settings and an empty environment, what comes out is the built-in defaults. The
  // empty account service is what the relay tests below rely on as "no relay".
  const PublishHosts h = PublishHosts::from(Settings::from(JsonMap::object(), fixed_env({})));
  EXPECT_EQ(h.account_service, "");
  EXPECT_EQ(h.graph, "https://graph.facebook.com");
  EXPECT_EQ(h.instagram_graph, "https://graph.facebook.com/v23.0");
  EXPECT_EQ(h.graph_upload, "https://rupload.facebook.com");
  EXPECT_EQ(h.graph_video, "https://graph-video.facebook.com");
  EXPECT_EQ(h.google_api, "https://www.googleapis.com");
  const PublishHosts set = PublishHosts::from(
      Settings::from(JsonMap::object(), fixed_env({{"ZEMORA_ACCOUNT_SERVICE_BASE", "http://127.0.0.1:9/"}})));
  EXPECT_EQ(set.account_service, "http://127.0.0.1:9");
}

// Four entry points are run first and judged afterwards. Each result becomes a string, with "(no
// error)" standing for success, so a flow that wrongly went through shows up as a readable
// mismatch under its own name.
TEST_F(PublishRoutes, EveryRelayFlowRefusesWithoutTheAccountServerAddressAndSendsNothing) {
  // The fixture has filled this address in, so it must be cleared before the flows run.
  env_.hosts.account_service.clear();
  Events events;
  const std::string file = video().string();
  const std::vector<std::pair<const char*, std::string>> outcomes = {
      {"video now", publish_instagram_video(env_, events, {"zem", file, "c", test::kSentinel, kAccount})
                        .error.value_or("(no error)")},
      {"image now", publish_instagram_image(env_, events, {"zem", file, "c", test::kSentinel, kAccount})
                        .error.value_or("(no error)")},
      {"workflow photo", [&] {
         InstagramPhotoRequest q;
         q.access_token = test::kSentinel;
         q.account_id = kAccount;
         q.image_path = file;
         q.zem_token = "zem";
         auto got = post_instagram_photo(env_, q);
         return got.ok() ? std::string("(no error)") : got.message();
       }()},
      {"account check", [&] {
         auto got = account_check(env_, "zem");
         return got.ok() ? std::string("(no error)") : got.message();
       }()},
  };
  for (const auto& [what, message] : outcomes) EXPECT_EQ(message, kNoAccountServer) << what;
  // The refusal has to come before any network traffic. An empty log covers the four flows
  // together, because they share this server.
  EXPECT_TRUE(server_.log().empty());
}

// The account address stays set here, so the empty token alone must be what sends the post direct.
TEST_F(PublishRoutes, AScheduledPostWithoutAZemoraTokenGoesStraightToTheGraphApi) {
  script_direct_reel();
  Events events;
  const auto outcome = publish_scheduled_post(env_, events, post(""));
  EXPECT_EQ(outcome.to_json().dump(), R"({"success":true,"permalink":"https://www.instagram.com/reel/Cabc/","error":null})");
  EXPECT_TRUE(server_.requests_to("POST", "/api/proxy/instagram/upload-video").empty());
  EXPECT_EQ(server_.requests_to("POST", "/ig-api-upload/v20.0/cont_1").size(), 1u);
  // The whole list is compared, so a repeated, missing or reordered stage fails as well as a wrong
  // one.
  EXPECT_EQ(events.events, (std::vector<std::string>{R"(instagram-publish-progress {"stage":"uploading"})",
                                                     R"(instagram-publish-progress {"stage":"processing"})",
                                                     R"(instagram-publish-progress {"stage":"publishing"})"}));
}

// The reverse of the test before: the token is there and the address is missing, which must also
// lead to the direct route and not to the relay's refusal.
TEST_F(PublishRoutes, AScheduledPostWithATokenButNoAccountAddressAlsoGoesDirect) {
  env_.hosts.account_service.clear();
  script_direct_reel();
  Events events;
  EXPECT_TRUE(publish_scheduled_post(env_, events, post("zem-token")).success);
  EXPECT_EQ(server_.requests_to("POST", kMediaPath).size(), 1u);
}

TEST_F(PublishRoutes, AScheduledPostWithATokenAndAnAddressUsesTheRelay) {
  // A refusal is enough here, since the test is about the route and not the result. The scripted
  // body is not JSON, so the flow must cope with that too.
  server_.script("POST", "/api/proxy/instagram/upload-video", {json_reply(413, R"(too big)")});
  Events events;
  const auto outcome = publish_scheduled_post(env_, events, post("zem-token"));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(server_.requests_to("POST", "/api/proxy/instagram/upload-video").size(), 1u);
  // A relay that fails must not be followed by a second attempt through the Graph API.
  EXPECT_TRUE(server_.requests_to("POST", kMediaPath).empty());
}

TEST_F(PublishRoutes, AFailedDirectPublishKeepsTheServicesAnswerWithoutTheToken) {
  server_.script("POST", kMediaPath,
                 {json_reply(400, Json{{"error", {{"message", std::string("Invalid token ") + test::kSentinel}}}}.dump())});
  Events events;
  const auto outcome = publish_scheduled_post(env_, events, post(""));
  EXPECT_FALSE(outcome.success);
  const std::string error = outcome.error.value_or("");
  // The useful part of the answer must survive: hiding the whole message would pass the sentinel
  // check below but fail here.
  EXPECT_NE(error.find("Instagram container failed (HTTP 400): Invalid token"), std::string::npos) << error;
  EXPECT_EQ(error.find(test::kSentinel), std::string::npos) << error;
}

TEST_F(PublishRoutes, DirectPublishesReportTheirStagesInOrder) {
  std::vector<std::string> stages;
  // `on_stage` is a separate channel from the event sink, and it must carry the same three names
  // in the same order.
  env_.on_stage = [&](std::string_view s) { stages.emplace_back(s); };
  script_direct_reel();
  InstagramReelRequest q;
  q.access_token = test::kSentinel;
  q.account_id = kAccount;
  q.video_path = video().string();
  ASSERT_TRUE(publish_instagram_reel(env_, q).ok());
  EXPECT_EQ(stages, (std::vector<std::string>{"uploading", "processing", "publishing"}));
}

}  // namespace
}  // namespace publish_routes_test
}  // namespace zem
