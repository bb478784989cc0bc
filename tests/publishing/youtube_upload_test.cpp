// The YouTube upload against the suite's fake Google API: the session
// request, the byte upload and every way either can fail.
#include "publishing/publish_fixture.hpp"
#include "publishing/youtube_upload.hpp"

namespace zem {
namespace youtube_upload_test {
namespace {

namespace fs = std::filesystem;
using namespace publishing;
using test::json_reply;
using test::Scripted;
using test::text_reply;

// The session POST on this path is the one request that may carry the access token; carries_token
// compares against it.
constexpr char kSessionPath[] = "/upload/youtube/v3/videos";
// session_reply puts this path into its Location header and the tests script the PUT under it, so
// both sides must use the same constant or the byte upload finds no reply.
constexpr char kPutPath[] = "/upload/session/abc";

// Google answers a session request with the upload address in the Location header, and the body
// plays no part. The {self} marker has to become the fake server's own address, since the tests
// look for the PUT that follows in that same server's log.
Scripted session_reply() {
  Scripted s = json_reply(200, "{}");
  s.headers.emplace_back("Location", std::string("{self}") + kPutPath + "?upload_id=xyz&upload_protocol=resumable");
  return s;
}

class Youtube : public test::PublishTest {
 protected:
  YoutubeUploadRequest request(const fs::path& file) {
    YoutubeUploadRequest q;
    // The blanks around the token are deliberate: the Authorization header is later compared with
    // the bare sentinel, so a test passes only if the upload trims the token first.
    q.access_token = std::string(" ") + test::kSentinel + " ";
    q.video_path = file.string();
    // The angle brackets have to be gone from the metadata that is sent: "Trip <1>" is expected
    // there as "Trip 1".
    q.title = "Trip <1>";
    return q;
  }
  // Tells expect_sentinel_only_in which requests are allowed to hold the token. Widening this
  // condition weakens the leak check in each test that uses it.
  bool carries_token(const test::LoggedRequest& r) { return r.method == "POST" && r.path == kSessionPath; }
};

TEST_F(Youtube, OpensASessionThenSendsTheBytesWithoutAuthorization) {
  // 1 << 20 is 1048576 bytes, and the zero byte at 12345 would cut the body short if any step on
  // the way treated it as a C string.
  std::string bytes(1 << 20, 'v');
  bytes[12345] = '\0';
  const fs::path file = video(bytes);
  server_.script("POST", kSessionPath, {session_reply()});
  server_.script("PUT", kPutPath,
                 {json_reply(201, R"({"id":"vid_1-x","snippet":{"channelId":"UC1","channelTitle":"Chan"},)"
                                  R"("status":{"privacyStatus":"unlisted"}})")});
  auto req = request(file);
  req.notify_subscribers = false;
  // The two tags differ only in case, and the metadata is expected to keep just the first one,
  // "a".
  req.tags = std::vector<std::string>{"a", "A"};
  auto got = youtube_upload(env_, req);
  ASSERT_TRUE(got.ok()) << got.message();
  // The whole text is compared, so the order of the keys counts as well as their values. publishAt
  // is null because the scripted reply has no such field.
  EXPECT_EQ(got->dump(), R"({"platform":"youtube","id":"vid_1-x","url":")" + server_.base() +
                             R"(/yt/shorts/vid_1-x","channelId":"UC1","channelTitle":"Chan","privacy":"unlisted",)"
                             R"("publishAt":null})");

  auto log = server_.log();
  // This has to be an ASSERT, because log[0] and log[1] are indexed below and a shorter log would
  // be read past its end.
  ASSERT_EQ(log.size(), 2u);
  const auto& open = log[0];
  EXPECT_EQ(open.query,
            "uploadType=resumable&part=snippet,status,paidProductPlacementDetails,recordingDetails&notifySubscribers=false");
  EXPECT_EQ(open.header("Authorization"), std::string("Bearer ") + test::kSentinel);
  EXPECT_EQ(open.header("X-Upload-Content-Type"), "video/mp4");
  EXPECT_EQ(open.header("X-Upload-Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(open.header("Content-Type"), "application/json");
  auto meta = Json::parse(open.body);
  EXPECT_EQ(meta["snippet"]["title"], "Trip 1");
  EXPECT_EQ(meta["snippet"]["tags"], Json::array({"a"}));

  const auto& put = log[1];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.query, "upload_id=xyz&upload_protocol=resumable");
  // The upload_id in the session address identifies the upload, so the bytes go out without the
  // bearer token.
  EXPECT_FALSE(put.has_header("Authorization"));
  EXPECT_EQ(put.header("Content-Type"), "video/mp4");
  EXPECT_EQ(put.header("Content-Length"), open.header("X-Upload-Content-Length"));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of a megabyte each.
  EXPECT_TRUE(put.body == bytes);
  test::expect_sentinel_only_in(log, [&](const auto& r) { return carries_token(r); }, {got->dump()});
}

// An access token lasts about an hour; a login saved with its refresh token
// and OAuth client is renewed once when Google refuses the token.
TEST_F(Youtube, AnExpiredLoginIsRenewedOnceAndTheSessionAskedAgain) {
  const Scripted expired = json_reply(401, R"({"error":{"message":"Invalid Credentials"}})");
  struct Case {
    const char* name;
    // When false, the request is left without refresh token and client, and the first 401 has to
    // be reported as it stands.
    bool renewable;
    // Replies for the token address. When the list is empty nothing is scripted there, and that
    // case also expects no request to arrive.
    std::vector<Scripted> token;
    std::string error;  // "" when the upload goes through
  } cases[] = {
      {"renewed", true, {json_reply(200, R"({"access_token":"fresh-1","expires_in":3599})")}, ""},
      {"renewal refused", true, {json_reply(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})")},
       "YouTube login could not be renewed (Google token renewal failed (HTTP 400): Token has been expired or revoked.). "
       "Connect YouTube again in Settings \u2192 Connected Services Directory."},
      {"no refresh token", false, {}, "YouTube upload start failed (HTTP 401): Invalid Credentials"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case starts with an empty log and no left-over replies. The hosts in
    // env_ must then be pointed at it again, the web host too, because the expected video link is
    // built from this server's address.
    test::FakePublishServer server;
    env_.hosts.google_api = server.base();
    env_.hosts.youtube_web = server.base() + "/yt";
    env_.hosts.google_token = server.base() + "/token";
    // The replies are meant for successive requests: the first session request gets the 401, and
    // the second is reached only after a renewal that worked.
    server.script("POST", kSessionPath, {expired, session_reply()});
    server.script("PUT", kPutPath, {json_reply(201, R"({"id":"v1"})")});
    if (!c.token.empty()) server.script("POST", "/token", c.token);
    auto req = request(video());
    if (c.renewable) {
      // Refresh token and client secret both contain the sentinel, so the search in the error
      // message below notices either of them as well as the access token.
      req.refresh_token = std::string("refresh-") + test::kSentinel;
      req.client_id = "client-1.apps";
      req.client_secret = std::string("secret-") + test::kSentinel;
    }
    auto got = youtube_upload(env_, req);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.message();
      EXPECT_EQ((*got)["url"], server.base() + "/yt/shorts/v1");
      auto sessions = server.requests_to("POST", kSessionPath);
      // Exactly two requests: the first with the saved token, the second with fresh-1 from the
      // renewal reply.
      ASSERT_EQ(sessions.size(), 2u);
      EXPECT_EQ(sessions[0].header("Authorization"), std::string("Bearer ") + test::kSentinel);
      EXPECT_EQ(sessions[1].header("Authorization"), "Bearer fresh-1");
      auto renew = server.requests_to("POST", "/token");
      ASSERT_EQ(renew.size(), 1u);
      EXPECT_EQ(renew[0].header("Content-Type"), "application/x-www-form-urlencoded");
      // The form is compared as text, so the field order is fixed. Both secret values must be
      // encoded, since a raw & or + inside them would change how the form is read.
      EXPECT_EQ(renew[0].body, "grant_type=refresh_token&refresh_token=" + url_encode(*req.refresh_token) +
                                   "&client_id=client-1.apps&client_secret=" + url_encode(*req.client_secret));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.message(), c.error);
      EXPECT_EQ(got.message().find(test::kSentinel), std::string::npos);
      // When the login cannot be renewed, the upload has to stop before any video bytes are sent.
      EXPECT_TRUE(server.requests_to("PUT", kPutPath).empty());
      if (!c.renewable) {
        EXPECT_TRUE(server.requests_to("POST", "/token").empty());
      }
    }
  }
}

// A 200 reply of {} counts as success. Without an id the link stays empty too, instead of ending
// in a bare /yt/shorts/, and the remaining fields become null.
TEST_F(Youtube, NotifyingIsTheDefaultAndAnEmptyReplyIsNoFailure) {
  server_.script("POST", kSessionPath, {session_reply()});
  server_.script("PUT", kPutPath, {json_reply(200, "{}")});
  auto got = youtube_upload(env_, request(video()));
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->dump(),
            R"({"platform":"youtube","id":"","url":"","channelId":null,"channelTitle":null,"privacy":null,"publishAt":null})");
  EXPECT_TRUE(server_.log().at(0).query.ends_with("&notifySubscribers=true"));
}

TEST_F(Youtube, FailuresNameTheStepAndNeverShowTheToken) {
  // The message has blanks at both ends and HTML inside. The expected error drops the blanks but
  // keeps the markup as it came.
  const std::string quota =
      R"({"error":{"code":403,"message":" The request cannot be completed because you have exceeded your <a href=\"/youtube/v3/getting-started#quota\">quota</a>. ","errors":[{"domain":"youtube.quota","reason":"quotaExceeded"}]}})";
  Scripted no_location = json_reply(200, "{}");
  // 308 is the resumable protocol's way of saying that only part has arrived, here bytes 0 to 99.
  // The upload does not carry on from there but reports a failure.
  Scripted resume_incomplete = text_reply(308, "Resume Incomplete");
  resume_incomplete.headers.emplace_back("Range", "bytes=0-99");
  // The quote is escaped in the JSON, so the echoed text differs between the raw body and the
  // decoded message. The expected error has [hidden] in place of all of it, up to and including
  // that quote.
  Scripted echo = json_reply(401, std::string(R"({"error":{"message":"Invalid Credentials for SENTINEL-tok3n/+=?&\"x"}})"));
  struct Case {
    const char* name;
    // An empty list also states an expectation: no session replies means that no request at all
    // may be made, and no put replies means that no bytes may be sent.
    std::vector<Scripted> session, put;
    std::string token;
    bool missing_file;
    // Long error bodies are cut at 300 characters: the HTML page has 6 for the tag plus 500
    // letters, and 6 + 294 of them are expected in the message.
    std::string error;
  } cases[] = {
      {"blank token", {}, {}, " \n", false, "YouTube is not connected. Connect YouTube in Settings \u2192 Connected Services Directory."},
      {"blank token comes before the file", {}, {}, "", true,
       "YouTube is not connected. Connect YouTube in Settings \u2192 Connected Services Directory."},
      {"no file", {}, {}, test::kSentinel, true, "Could not read the edited video: No such file or directory (os error 2)"},
      {"quota", {json_reply(403, quota)}, {}, test::kSentinel, false,
       "YouTube upload start failed (HTTP 403): The request cannot be completed because you have exceeded your <a "
       "href=\"/youtube/v3/getting-started#quota\">quota</a>."},
      {"an error echoing the token", {echo}, {}, test::kSentinel, false,
       "YouTube upload start failed (HTTP 401): Invalid Credentials for [hidden]"},
      {"no session address", {no_location}, {}, test::kSentinel, false, "YouTube did not return an upload session."},
      {"session refused without answer", {test::closed_reply()}, {}, test::kSentinel, false,
       "YouTube upload could not start: "},
      {"308 to the byte upload", {session_reply()}, {resume_incomplete}, test::kSentinel, false,
       "YouTube upload failed (HTTP 308): Resume Incomplete"},
      {"HTML error page", {session_reply()}, {text_reply(500, "<html>" + std::string(500, 'e'))}, test::kSentinel, false,
       "YouTube upload failed (HTTP 500): <html>" + std::string(294, 'e')},
      {"byte upload cut off", {session_reply()}, {test::closed_reply()}, test::kSentinel, false,
       "YouTube upload was interrupted: "},
      {"unreadable reply", {session_reply()}, {text_reply(200, "<html>ok</html>")}, test::kSentinel, false,
       "YouTube returned an unreadable reply: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakePublishServer server;
    env_.hosts.google_api = server.base();
    server.script("POST", kSessionPath, c.session);
    server.script("PUT", kPutPath, c.put);
    auto req = request(c.missing_file ? dir_ / "none.mp4" : video());
    req.access_token = c.token;
    auto got = youtube_upload(env_, req);
    ASSERT_FALSE(got.ok());
    test::expect_message(got.message(), c.error);
    // The blank token and the missing file must both be caught before the first request. The case
    // with both faults shows that the token is checked first.
    if (c.session.empty()) {
      EXPECT_TRUE(server.log().empty());
    }
    if (c.put.empty()) {
      EXPECT_TRUE(server.requests_to("PUT", kPutPath).empty());
    }
    test::expect_sentinel_only_in(server.log(), [&](const auto& r) { return carries_token(r); }, {got.message()});
  }
}

}  // namespace
}  // namespace youtube_upload_test
}  // namespace zem
