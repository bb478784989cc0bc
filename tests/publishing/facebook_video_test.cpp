// A Page video post against the suite's fake Graph video host.
#include "publishing/facebook_video.hpp"
#include "publishing/publish_fixture.hpp"

namespace zem {
namespace facebook_video_test {
namespace {

namespace fs = std::filesystem;
using namespace publishing;
using test::closed_reply;
using test::json_reply;
using test::Scripted;
using test::text_reply;

// The digits left of the "page 1029-384-756" that request() sends. The scripted route and the
// expected link use this short form, so an upload that kept the other characters would miss the
// route.
constexpr char kPage[] = "1029384756";
const std::string kVideosPath = std::string("/v20.0/") + kPage + "/videos";

class FacebookVideo : public test::PublishTest {
 protected:
  // Dirty input on purpose: a blank before the token, a newline after it, and words and dashes in
  // the page id. Tests that expect the bare token and kVideosPath therefore also prove the
  // cleaning.
  FacebookVideoRequest request(const fs::path& file) {
    FacebookVideoRequest q;
    q.page_access_token = std::string(" ") + test::kSentinel + "\n";
    q.page_id = "page 1029-384-756";
    q.video_path = file.string();
    return q;
  }
};

TEST_F(FacebookVideo, PostsOneFormWithTheTokenAsAPartOnly) {
  server_.script("POST", kVideosPath, {json_reply(200, R"({"id":"998877"})")});
  auto q = request(video("page video", "My Clip.mp4"));
  // 50 characters over what is sent: the title part below holds 250.
  q.title = std::string(300, 'T');
  q.description = " keep  as is ";
  // Letters and the dash are dropped and the digits joined, so "place-12ab34" arrives as "1234".
  q.place = "place-12ab34";
  auto got = post_facebook_video(env_, q);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->dump(), R"({"platform":"facebook","id":"998877","url":")" + server_.base() + "/fb/" + kPage +
                             R"(/videos/998877"})");
  // at(0) throws when nothing was logged, so a missing request ends the test here instead of
  // reading past an empty list.
  auto sent = server_.requests_to("POST", kVideosPath).at(0);
  EXPECT_FALSE(sent.has_header("Authorization"));
  EXPECT_EQ(sent.query, "");
  // multipart_parts keeps the order of the body, so the fixed indexes below check the order of the
  // parts as well as their content.
  auto parts = test::multipart_parts(sent.header("Content-Type"), sent.body);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].name, "access_token");
  EXPECT_EQ(parts[0].data, test::kSentinel);
  EXPECT_EQ(parts[1].name, "title");
  EXPECT_EQ(parts[1].data, std::string(250, 'T'));
  EXPECT_EQ(parts[2].name, "description");
  EXPECT_EQ(parts[2].data, " keep  as is ");
  EXPECT_EQ(parts[3].name, "source");
  EXPECT_EQ(parts[3].file_name, "My Clip.mp4");
  EXPECT_EQ(parts[3].content_type, "video/mp4");
  EXPECT_EQ(parts[3].data, "page video");
  EXPECT_EQ(parts[4].name, "place");
  EXPECT_EQ(parts[4].data, "1234");
  EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
}

// A place without digits leaves no place part, while an unset title and description still travel
// as empty parts, which makes four. A 200 answer that is no JSON still counts as posted, with an
// empty id and url.
TEST_F(FacebookVideo, EmptyOptionalPartsAndAFileNameThatCannotBreakTheForm) {
  server_.script("POST", kVideosPath, {text_reply(200, "not json")});
  auto q = request(video("v", "odd \"name\"\r\nX-Injected: 1.mp4"));
  q.place = "none";
  auto got = post_facebook_video(env_, q);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->dump(), R"({"platform":"facebook","id":"","url":""})");
  auto sent = server_.requests_to("POST", kVideosPath).at(0);
  auto parts = test::multipart_parts(sent.header("Content-Type"), sent.body);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1].data, "");
  EXPECT_EQ(parts[2].data, "");
  // Quotes and line breaks are percent-escaped. Left raw, the quote would end the filename value
  // and the CRLF would start a header of its own inside the part.
  EXPECT_EQ(parts[3].file_name, "odd %22name%22%0D%0AX-Injected: 1.mp4");
  // Searches the raw body, because the parsed parts alone would not show a stray header line.
  EXPECT_EQ(sent.body.find("\r\nX-Injected"), std::string::npos);
}

// The name is the last path component. A trailing slash, an empty path, bytes that are not UTF-8
// and ".." give no usable name and fall back to video.mp4.
TEST(FacebookSourceName, Table) {
  struct Case {
    std::string path, name;
  };
  const std::vector<Case> cases = {{"/a/b/clip.mov", "clip.mov"},
                                   {"clip", "clip"},
                                   {"/a/b/", "video.mp4"},
                                   {"", "video.mp4"},
                                   {"/a/\xff\xfe.mp4", "video.mp4"},
                                   {"/a/..", "video.mp4"}};
  for (const auto& c : cases) EXPECT_EQ(facebook_source_name(c.path), c.name) << c.path;
}

TEST_F(FacebookVideo, FailuresNameTheStepAndNeverShowTheToken) {
  const std::string not_connected =
      "Facebook Page is not connected: save the Page access token and Page ID in Settings \u2192 Connected Services Directory.";
  struct Case {
    const char* name;
    std::vector<Scripted> replies;
    std::string token, page;
    // Set together with a page id without digits in one case: the expected message is still the
    // one about the connection, so that check has to come before the file is read.
    bool missing_file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"blank token", {}, "  ", kPage, false, not_connected},
      {"page without digits", {}, test::kSentinel, "my-page", true, not_connected},
      {"no file", {}, test::kSentinel, kPage, true, "Could not read the edited video: No such file or directory (os error 2)"},
      {"user message of the Graph error",
       {json_reply(400, R"({"error":{"type":"OAuthException","code":6000,"error_user_msg":"There was a problem uploading your video file."}})")},
       test::kSentinel, kPage, false, "Facebook Page video upload failed (HTTP 400): There was a problem uploading your video file."},
      {"an error echoing the token",
       {json_reply(400, R"({"error":{"message":"Malformed access token SENTINEL-tok3n/+=?&\"x"}})")}, test::kSentinel, kPage,
       false, "Facebook Page video upload failed (HTTP 400): Malformed access token [hidden]"},
      {"no answer", {closed_reply()}, test::kSentinel, kPage, false, "Facebook upload was interrupted: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, so the log counted below holds this case's requests only.
    test::FakePublishServer server;
    env_.hosts.graph_video = server.base();
    server.script("POST", kVideosPath, c.replies);
    auto q = request(c.missing_file ? dir_ / "none.mp4" : video());
    q.page_access_token = c.token;
    q.page_id = c.page;
    auto got = post_facebook_video(env_, q);
    ASSERT_FALSE(got.ok());
    test::expect_message(got.message(), c.error);
    // Cases without scripted replies must fail before sending. The others send exactly one
    // request, so a refusal or a dropped connection is not retried; a closed connection counts
    // too, since the server logs before it answers.
    EXPECT_EQ(server.log().size(), c.replies.empty() ? 0u : 1u);
    test::expect_sentinel_only_in(server.log(), [](const auto& r) { return r.path.ends_with("/videos"); }, {got.message()});
  }
}

}  // namespace
}  // namespace facebook_video_test
}  // namespace zem
