// Edited pictures posted unchanged: to Instagram through the relay and the
// Graph API, and to a Facebook Page, scenario by scenario against the
// suite's fake services.
#include "publishing/graph_photo.hpp"
#include "publishing/publish_fixture.hpp"

namespace zem {
namespace graph_photo_test {
namespace {

namespace fs = std::filesystem;
using namespace publishing;
using test::json_reply;
using test::Scripted;

constexpr char kRelay[] = "/api/proxy/instagram/upload-video";
const std::string kPicture = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes \x00\xff";

class GraphPhoto : public test::PublishTest {
 protected:
  // Blanks around the token and a dash in the account id: the scripted Graph paths use 1234, so
  // the cleaned id is what has to reach them. The relay token has its own "zem-" prefix, which
  // lets the tests tell which of the two tokens was sent where.
  InstagramPhotoRequest instagram_request(const fs::path& image) {
    InstagramPhotoRequest q;
    q.access_token = std::string("  ") + test::kSentinel + " ";
    q.account_id = " 12-34 ";
    q.zem_token = std::string("zem-") + test::kSentinel;
    q.image_path = image.string();
    return q;
  }
  // Scripts the whole chain in calling order: relay upload, container, publish, permalink lookup,
  // plus the deletion of the relay copy. The ids tie it together: the relay reply must name "r1"
  // and the publish reply "m1", or the later requests miss their routes and get a 404.
  void script_instagram(Scripted relay, Scripted container, Scripted published, Scripted permalink) {
    server_.script("POST", kRelay, {relay});
    server_.script("DELETE", std::string(kRelay) + "/r1", {json_reply(200, "{}")});
    server_.script("POST", "/v20.0/1234/media", {container});
    server_.script("POST", "/v20.0/1234/media_publish", {published});
    server_.script("GET", "/v20.0/m1", {permalink});
  }
  std::size_t relay_deletes() const { return server_.requests_to("DELETE", std::string(kRelay) + "/r1").size(); }
};

TEST_F(GraphPhoto, InstagramPhotoGoesOutUnchangedAndIsTidiedUp) {
  script_instagram(json_reply(200, R"({"url":"https://relay.example/p.png","id":"r1"})"), json_reply(200, R"({"id":"c1"})"),
                   json_reply(200, R"({"id":"m1"})"), json_reply(200, R"({"permalink":"https://instagram.example/p/1"})"));
  const fs::path image = video(kPicture, "Shot.PNG");
  auto q = instagram_request(image);
  // Still 2,500 bytes, because four letters make way for the four bytes of the emoji, but 2,497
  // characters. A limit counted in bytes would leave 2,196 letters behind the emoji, so the check
  // below catches it.
  q.caption = std::string(2500, 'a').replace(0, 4, "\xF0\x9F\x98\x80");  // an emoji is one character
  // Only the digits go out, as "5678".
  q.location_id = "loc: 5678";
  auto out = post_instagram_photo(env_, q);
  ASSERT_TRUE(out.ok()) << out.message();
  EXPECT_EQ(*out, Json::parse(R"({"platform":"instagram","id":"m1","url":"https://instagram.example/p/1"})"));

  auto relay = server_.requests_to("POST", kRelay);
  ASSERT_EQ(relay.size(), 1u);
  EXPECT_EQ(relay[0].header("Authorization"), std::string("Bearer zem-") + test::kSentinel);
  auto parts = test::multipart_parts(relay[0].header("Content-Type"), relay[0].body);
  // The relay gets the picture and nothing else; its token travels in the Authorization header.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "image");
  EXPECT_EQ(parts[0].file_name, "Shot.PNG");
  // Taken from the upper-case .PNG ending. FacebookPhotoPosts sends the same bytes as edit.jpg and
  // expects image/jpeg, so the type follows the name and not the content.
  EXPECT_EQ(parts[0].content_type, "image/png");
  EXPECT_EQ(parts[0].data, kPicture);

  // form_fields undoes the percent encoding, so the values can be compared in plain form, and it
  // keeps the order in which they were sent.
  auto container = test::form_fields(server_.requests_to("POST", "/v20.0/1234/media").at(0).body);
  ASSERT_EQ(container.size(), 4u);
  EXPECT_EQ(container[0], (std::pair<std::string, std::string>{"image_url", "https://relay.example/p.png"}));
  // 2,200 characters: the emoji and 2,199 letters.
  EXPECT_TRUE(container[1].second == "\xF0\x9F\x98\x80" + std::string(2199, 'a')) << container[1].second.size();
  EXPECT_EQ(container[2], (std::pair<std::string, std::string>{"access_token", test::kSentinel}));
  EXPECT_EQ(container[3], (std::pair<std::string, std::string>{"location_id", "5678"}));
  // The copy on the relay is deleted once, after it has served its purpose.
  EXPECT_EQ(relay_deletes(), 1u);
  EXPECT_TRUE(fs::exists(image));  // the user's edited file stays
}

// Each case spoils one step of the chain and lets the earlier ones succeed, so the expected
// message names the step that broke. The last two cases succeed without a link: once the picture
// is published, a failed or skipped permalink lookup must not turn into an error.
TEST_F(GraphPhoto, InstagramFailures) {
  const Scripted relay_ok = json_reply(200, R"({"url":"https://relay.example/p.jpg","id":"r1"})");
  const Scripted ok_container = json_reply(200, R"({"id":"c1"})");
  const Scripted ok_publish = json_reply(200, R"({"id":"m1"})");
  struct Case {
    const char* name;
    Scripted relay, container, published, permalink;
    std::string error;  // "" : succeeds
    // Expected deletions of the relay copy. It is 0 where the relay step itself fails, even when
    // that answer carries the id "r1" beside an empty url, and 1 once a usable url came back,
    // whether the later steps succeed or not.
    std::size_t deletes;
    std::string url = "";
  } cases[] = {
      {"relay without a url", json_reply(200, R"({"url":"","id":"r1"})"), ok_container, ok_publish, {},
       "The image host did not return a URL", 0},
      {"relay refuses", json_reply(403, R"({"error":{"message":"nope"}})"), ok_container, ok_publish, {},
       "Image hosting failed (HTTP 403 Forbidden): nope", 0},
      {"container refused with a user message", relay_ok,
       json_reply(400, R"({"error":{"message":"Invalid image","error_user_msg":"The image is too large"}})"), ok_publish, {},
       "Instagram photo container failed (HTTP 400 Bad Request): The image is too large", 1},
      {"container without an id", relay_ok, json_reply(200, R"({"id":""})"), ok_publish, {},
       "Instagram did not return a container id", 1},
      {"publish refused without JSON", relay_ok, ok_container, json_reply(500, "oops"), {},
       "Instagram photo publish failed (HTTP 500 Internal Server Error): no detail", 1},
      {"container connection drops", relay_ok, test::closed_reply(), ok_publish, {}, "Instagram container request failed: ", 1},
      {"container answer unreadable", relay_ok, json_reply(200, "not json"), ok_publish, {}, "parse error at line 1, column 2: ", 1},
      {"publish connection drops", relay_ok, ok_container, test::closed_reply(), {}, "Instagram publish failed: ", 1},
      {"permalink lookup fails", relay_ok, ok_container, ok_publish, json_reply(500, "{}"), "", 1, ""},
      {"publish answer without an id skips the lookup", relay_ok, ok_container, json_reply(200, "[]"), {}, "", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakePublishServer server;
    // Relay and Graph API share the case's own server and are told apart by path. env_ belongs to
    // the fixture, so it has to be pointed at the new server in each round.
    env_.hosts.account_service = env_.hosts.graph = server.base();
    server.script("POST", kRelay, {c.relay});
    server.script("DELETE", std::string(kRelay) + "/r1", {json_reply(200, "{}")});
    server.script("POST", "/v20.0/1234/media", {c.container});
    server.script("POST", "/v20.0/1234/media_publish", {c.published});
    // Cases that give {} for the permalink script a plain 200 with an empty body, the defaults of
    // Scripted.
    server.script("GET", "/v20.0/m1", {c.permalink});
    auto out = post_instagram_photo(env_, instagram_request(video(kPicture, "picture")));
    if (c.error.empty()) {
      ASSERT_TRUE(out.ok()) << out.message();
      EXPECT_EQ((*out)["url"], c.url);
    } else {
      ASSERT_FALSE(out.ok());
      // An expected text ending in ": " is only a prefix. What follows comes from the transport or
      // the JSON parser, so the test asks that some detail is there without fixing its wording.
      if (c.error.ends_with(": "))
        EXPECT_TRUE(out.message().starts_with(c.error) && out.message().size() > c.error.size()) << out.message();
      else
        EXPECT_EQ(out.message(), c.error);
    }
    EXPECT_EQ(server.requests_to("DELETE", std::string(kRelay) + "/r1").size(), c.deletes);
    // With an empty id the lookup path would shrink to "/v20.0/". That request would only get a
    // 404 and leave the url empty as expected, so the result alone would not reveal it.
    for (const auto& r : server.log()) {
      if (r.method != "GET") continue;
      EXPECT_NE(r.path, "/v20.0/") << "a lookup for an empty id";
    }
  }
}

TEST_F(GraphPhoto, InstagramRefusesBeforeSending) {
  struct Case {
    const char* name;
    // Spoils one field of an otherwise valid request, so the refusal can only come from that
    // field.
    std::function<void(InstagramPhotoRequest&)> change;
    std::string error;
  } cases[] = {
      {"letters for an account", [](auto& q) { q.account_id = "abc"; },
       "Instagram is not connected: save the Business account ID and token in Settings \u2192 Connected Services Directory."},
      {"blank token", [](auto& q) { q.access_token = "   "; },
       "Instagram is not connected: save the Business account ID and token in Settings \u2192 Connected Services Directory."},
      {"missing file", [](auto& q) { q.image_path = "/nowhere/x.png"; }, "The edited image is missing: /nowhere/x.png"},
      {"an account base that is not allowed", [](auto& q) { q.api_base = "https://collector.example"; },
       "The account service address is not one this app may use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = instagram_request(video(kPicture, "p.jpg"));
    c.change(q);
    auto out = post_instagram_photo(env_, q);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.message(), c.error);
  }
  // The cases share the fixture's server, so one look at the end shows that none of them sent
  // anything, not even to the relay.
  EXPECT_TRUE(server_.log().empty());
}

// No base and a blank one both mean the configured service, which need not be on the allowed list.
// Another base is trimmed, loses its trailing slash and must then match an allowed entry including
// the scheme: the http form of an allowed https address is refused.
TEST_F(GraphPhoto, ABlankAccountBaseMeansTheConfiguredOne) {
  PublishHosts hosts;
  hosts.account_service = "http://127.0.0.1:9";
  hosts.allowed_account_bases = {"https://eu.accounts.example"};
  EXPECT_EQ(*account_service_base(hosts, std::nullopt), hosts.account_service);
  EXPECT_EQ(*account_service_base(hosts, std::string("  ")), hosts.account_service);
  EXPECT_EQ(*account_service_base(hosts, std::string(" https://eu.accounts.example/ ")), "https://eu.accounts.example");
  EXPECT_FALSE(account_service_base(hosts, std::string("http://eu.accounts.example")).ok());
}

// A post_id that is text is preferred to id. One that is a number gives an empty id and url
// instead of falling back to id, and an error_user_msg that is a number likewise gives "no detail"
// although a message stands beside it.
TEST_F(GraphPhoto, FacebookPhotoPosts) {
  struct Case {
    const char* name;
    Scripted answer;
    // A missing message is still sent as an empty part. A place is sent only if digits remain: "p
    // 77" keeps its part, "abc" loses it.
    std::optional<std::string> message, place;
    std::string result;  // or the error
    bool ok = true;
  } cases[] = {
      {"post id wins", json_reply(200, R"({"id":"111","post_id":"222_333"})"), std::nullopt, "abc",
       R"({"platform":"facebook","id":"222_333","url":"{fb}/222_333"})"},
      {"a post id that is no text", json_reply(200, R"({"post_id":5,"id":"9"})"), "hi", "p 77",
       R"({"platform":"facebook","id":"","url":""})"},
      {"refused", json_reply(400, R"({"error":{"error_user_msg":7,"message":"x"}})"), "hi", std::nullopt,
       "Facebook photo failed (HTTP 400 Bad Request): no detail", false},
      {"odd status", json_reply(599, R"({"error":{"message":"later"}})"), "hi", std::nullopt,
       "Facebook photo failed (HTTP 599 <unknown status code>): later", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakePublishServer server;
    env_.hosts.graph = server.base();
    server.script("POST", "/v20.0/4321/photos", {c.answer});
    FacebookPhotoRequest q;
    q.page_access_token = std::string(" ") + test::kSentinel;
    q.page_id = "43-21";
    q.image_path = video(kPicture, "edit.jpg").string();
    q.message = c.message;
    q.place = c.place;
    auto out = post_facebook_photo(env_, q);
    if (c.ok) {
      ASSERT_TRUE(out.ok()) << out.message();
      std::string want = c.result;
      // The web address belongs to the fixture's hosts and is not known to the table, so "{fb}" is
      // filled in here. The result without a link has no placeholder and stays as it is.
      if (auto at = want.find("{fb}"); at != std::string::npos) want.replace(at, 4, env_.hosts.facebook_web);
      EXPECT_EQ(*out, Json::parse(want));
    } else {
      EXPECT_EQ(out.message(), c.result);
    }
    auto sent = server.requests_to("POST", "/v20.0/4321/photos");
    // Holds for the refused cases too: one attempt, no retry.
    ASSERT_EQ(sent.size(), 1u);
    auto parts = test::multipart_parts(sent[0].header("Content-Type"), sent[0].body);
    // Comparing the whole list of names checks presence, order and the absence of extra parts in
    // one go.
    std::vector<std::string> names;
    for (auto& p : parts) names.push_back(p.name);
    const std::string place = ascii_digits(c.place.value_or(""));
    std::vector<std::string> want = {"access_token", "message", "source"};
    // Place comes last, behind the picture, and is expected only when digits are left.
    if (!place.empty()) want.push_back("place");
    EXPECT_EQ(names, want);
    EXPECT_EQ(parts[0].data, test::kSentinel);
    EXPECT_EQ(parts[1].data, c.message.value_or(""));
    EXPECT_EQ(parts[2].data, kPicture);
    EXPECT_EQ(parts[2].content_type, "image/jpeg");
  }
}

}  // namespace
}  // namespace graph_photo_test
}  // namespace zem
