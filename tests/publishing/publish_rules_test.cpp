// The pure rules of the publish flows: error sentences, YouTube metadata,
// ids in addresses and the hiding of tokens in messages.
#include <gtest/gtest.h>

#include "publishing/publish_http.hpp"
#include "publishing/youtube_upload.hpp"

namespace zem {
namespace publish_rules_test {
namespace {

using namespace publishing;

// Checks where the sentence's detail comes from: `error.message` first, then
// `error.error_user_msg`, then `error_description`, and failing those the start of the body.
// Surrounding blanks are trimmed, and the prefix with the status is there even when the body is
// empty.
TEST(PublishErrorText, Table) {
  // This comes to 426 characters, well over the limit of 300. What remains is the 12 characters of
  // the opening tags and 288 of the x's.
  const std::string html = "<html><body>" + std::string(400, 'x') + "</body></html>";
  struct Case {
    long status;
    std::string body;
    std::string sentence;
  };
  // The last rows pin the text handling. 299 letters and two accented ones are cut to 300
  // characters, which is 301 bytes in UTF-8, so the limit counts characters and does not split
  // one. A byte that is not valid UTF-8 is replaced by U+FFFD, so the sentence stays valid text.
  const std::vector<Case> cases = {
      {403, R"({"error":{"code":403,"message":"  The request cannot be completed because you have exceeded your quota.  ","errors":[{"reason":"quotaExceeded"}]}})",
       "YouTube upload start failed (HTTP 403): The request cannot be completed because you have exceeded your quota."},
      {400, R"({"error":{"error_user_msg":"The video file is too short","code":100}})",
       "YouTube upload start failed (HTTP 400): The video file is too short"},
      {400, R"({"error":{"message":"Invalid parameter","error_user_msg":"not this one"}})",
       "YouTube upload start failed (HTTP 400): Invalid parameter"},
      {401, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
       "YouTube upload start failed (HTTP 401): Token has been expired or revoked."},
      // A non-text value decides too: the body's start, later pointers unread.
      {500, R"({"error":{"message":7,"error_user_msg":"unread"}})",
       R"(YouTube upload start failed (HTTP 500): {"error":{"message":7,"error_user_msg":"unread"}})"},
      {500, R"({"error":{"message":null}})", R"(YouTube upload start failed (HTTP 500): {"error":{"message":null}})"},
      {502, html, "YouTube upload start failed (HTTP 502): " + html.substr(0, 300)},
      {503, "  \n busy \n", "YouTube upload start failed (HTTP 503): busy"},
      {404, "", "YouTube upload start failed (HTTP 404): "},
      {400, R"(["error"])", R"(YouTube upload start failed (HTTP 400): ["error"])"},
      {400, R"({"error":["message"]})", R"(YouTube upload start failed (HTTP 400): {"error":["message"]})"},
      {400, std::string(299, 'a') + "\u00e9\u00e9", "YouTube upload start failed (HTTP 400): " + std::string(299, 'a') + "\u00e9"},
      {400, std::string("bad \xff byte"), "YouTube upload start failed (HTTP 400): bad \ufffd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(publish_error_text("YouTube upload start", c.status, c.body), c.sentence) << c.body;
}

// The title loses its angle brackets, is cut to 100 characters and falls back to "New video" when
// only blanks are left.
TEST(YoutubeTitle, Table) {
  struct Case {
    std::string in, out;
  };
  // Blanks count for the fallback but are not trimmed: "  spaced  " keeps its spaces, while the
  // row of brackets and spaces becomes "New video". 99 letters and one accented letter make 100
  // characters in 101 bytes, so the limit is not a byte count.
  const std::vector<Case> cases = {
      {"My <b>video</b>", "My bvideo/b"},
      {std::string(150, 't'), std::string(100, 't')},
      {"  <>  <<>> ", "New video"},
      {"", "New video"},
      {"  spaced  ", "  spaced  "},
      {std::string(99, 'a') + "\u00fc\u00fc", std::string(99, 'a') + "\u00fc"},
  };
  for (const auto& c : cases) EXPECT_EQ(youtube_title(c.in), c.out) << c.in;
  // Descriptions follow the same rules for brackets and length, with a limit of 5000.
  EXPECT_EQ(youtube_description(std::string(6000, 'd')), std::string(5000, 'd'));
  EXPECT_EQ(youtube_description("a<b>c"), "abc");
}

TEST(YoutubeTags, Table) {
  using Tags = std::vector<std::string>;
  Tags forty_seven;
  // The last digit keeps the ten tags distinct, since repeats are dropped. Each has 47 characters,
  // 470 together, and one more counted for each tag makes the 480 that the row below names.
  for (int i = 0; i < 10; ++i) forty_seven.push_back(std::string(46, 'a') + static_cast<char>('0' + i));
  Tags with_eleventh = forty_seven;
  // By letters alone this tag would still fit, at 471. It is dropped because the ten before it
  // have used up the budget once the extra character per tag is counted.
  with_eleventh.push_back("x");
  struct Case {
    const char* name;
    // The order of steps shows in the results. Trimming comes before cutting, since cutting first
    // would leave 98 of the k's. The first spelling of a repeated tag is the one kept. In the last
    // row four tags cost 404 and a fifth would make 505, so the list ends there, although the
    // short "f" would have fitted.
    Tags in, out;
  } cases[] = {
      {"commas and brackets dropped", {"a,b", "<c>"}, {"ab", "c"}},
      {"case of ASCII letters ignored for repeats", {"Cats", "cATS", "dogs"}, {"Cats", "dogs"}},
      {"other letters must match exactly", {"\u00c9t\u00e9", "\u00e9t\u00e9"}, {"\u00c9t\u00e9", "\u00e9t\u00e9"}},
      {"empty after cleaning skipped", {" , ", "<>", "ok"}, {"ok"}},
      {"trimmed, then cut to 100", {"  " + std::string(120, 'k') + "  "}, {std::string(100, 'k')}},
      {"ten tags of 47 fill 480 exactly", forty_seven, forty_seven},
      {"an eleventh tag is dropped however short", with_eleventh, forty_seven},
      {"the budget stops the list, not just one tag", {std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c'),
                                                     std::string(100, 'd'), std::string(100, 'e'), "f"},
       {std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c'), std::string(100, 'd')}},
  };
  for (const auto& c : cases) EXPECT_EQ(youtube_tags(c.in), c.out) << c.name;
  Tags wide;  // 96 characters of 191 bytes each: a byte count would stop early
  // In characters the four cost 388 with one extra each and fit within 480. Counted in bytes, the
  // third would already reach 576. The digit at the end again keeps them from being dropped as
  // repeats.
  for (int i = 0; i < 4; ++i) {
    std::string t;
    for (int k = 0; k < 95; ++k) t += "\u00e9";
    wide.push_back(t + static_cast<char>('0' + i));
  }
  EXPECT_EQ(youtube_tags(wide).size(), 4u);
}

// A publish time that is not blank makes the video private whatever was asked for, while one of
// two spaces counts as not given. Case is ignored, but blanks are not: " private" is an unknown
// value and, like the other unknown ones, becomes public.
TEST(YoutubePrivacy, Table) {
  struct Case {
    const char *privacy, *publish_at, *out;
  } cases[] = {
      {"UNLISTED", "", "unlisted"}, {"Private", "", "private"},  {"public", "", "public"},
      {"secret", "", "public"},     {"", "", "public"},          {"unlisted", "2030-01-01T00:00:00Z", "private"},
      {"public", "  ", "public"},   {" private", "", "public"},
  };
  for (const auto& c : cases) EXPECT_EQ(youtube_privacy(c.privacy, c.publish_at), c.out) << c.privacy;
}

// The dumped text is compared, so the order of the members is part of what is checked, along with
// their values.
TEST(YoutubeMetadata, OptionalMembersAppearOnlyWhenGiven) {
  YoutubeUploadRequest bare;
  bare.access_token = "t";
  bare.video_path = "/v.mp4";
  bare.title = "T";
  // The category falls back to "22" when none is given, and the language, publish time and
  // recording members are absent, not null.
  EXPECT_EQ(youtube_metadata(bare).dump(),
            R"({"snippet":{"title":"T","description":"","tags":[],"categoryId":"22"},)"
            R"("status":{"privacyStatus":"public","selfDeclaredMadeForKids":false,"containsSyntheticMedia":false,)"
            R"("embeddable":true,"publicStatsViewable":true,"license":"youtube"},)"
            R"("paidProductPlacementDetails":{"hasPaidProductPlacement":false}})");
  // Copying `bare` keeps the token, path and title, so differences in the output come from the
  // fields set below.
  YoutubeUploadRequest full = bare;
  // A blank category must give the same "22" as a missing one.
  full.category_id = " ";
  full.default_language = "de";
  // This overrides the "unlisted" set below: the expected text has `private` next to `publishAt`.
  full.publish_at = "2030-01-01T10:00:00Z";
  full.recording_date = "2029-12-31";
  full.privacy = "unlisted";
  full.made_for_kids = true;
  full.paid_product_placement = true;
  full.contains_synthetic_media = true;
  EXPECT_EQ(youtube_metadata(full).dump(),
            R"({"snippet":{"title":"T","description":"","tags":[],"categoryId":"22","defaultLanguage":"de",)"
            R"("defaultAudioLanguage":"de"},"status":{"privacyStatus":"private","selfDeclaredMadeForKids":true,)"
            R"("containsSyntheticMedia":true,"embeddable":true,"publicStatsViewable":true,"license":"youtube",)"
            R"("publishAt":"2030-01-01T10:00:00Z"},"paidProductPlacementDetails":{"hasPaidProductPlacement":true},)"
            R"("recordingDetails":{"recordingDate":"2029-12-31"}})");
}

// Two ways to keep an id from changing the address: `path_segment` encodes whatever it is given,
// and `is_container_id` turns down ids of the wrong form.
TEST(AddressRules, IdsStayOneSegmentAndContainerIdsAreChecked) {
  // Dots are encoded as well as slashes, so `../me` becomes the single segment `%2E%2E%2Fme` and
  // cannot climb out of its place in the path.
  struct Seg {
    const char *in, *out;
  } segs[] = {{"17841400008460056", "17841400008460056"}, {"../me", "%2E%2E%2Fme"},
              {"a/b?c#d", "a%2Fb%3Fc%23d"},                 {"x y", "x%20y"},
              {".", "%2E"}};
  for (const auto& s : segs) EXPECT_EQ(path_segment(s.in), s.out);
  // Letters, digits, hyphen and underscore pass, with a length from 1 to 127. The last row ends in
  // a line break, which the end anchor of some pattern languages would let through.
  struct Id {
    std::string id;
    bool ok;
  } ids[] = {{"17889455560051444", true}, {"a-B_9", true},          {"", false},
             {std::string(127, '1'), true}, {std::string(128, '1'), false}, {"1/2", false},
             {"1.2", false},                {"12 ", false},                 {"1\n", false}};
  for (const auto& i : ids) EXPECT_EQ(is_container_id(i.id), i.ok) << i.id;
}

TEST(HideSecrets, EveryFormOfTheTokenGoes) {
  // The slash, plus, equals sign and quote make the raw, percent-encoded and JSON-escaped forms
  // differ from one another, so each check below needs its own match.
  const std::string token = "ab/c+d=\"e";
  EXPECT_EQ(hide_secrets("raw ab/c+d=\"e end", {token}), "raw [hidden] end");
  EXPECT_EQ(hide_secrets("form ab%2Fc%2Bd%3D%22e end", {token}), "form [hidden] end");
  EXPECT_EQ(hide_secrets(R"(json ab/c+d=\"e end)", {token}), "json [hidden] end");
  // Two copies with nothing between them give two marks, so the search must go on right where the
  // first match ended.
  EXPECT_EQ(hide_secrets("twice ab/c+d=\"eab/c+d=\"e", {token}), "twice [hidden][hidden]");
  // An empty secret matches at each position of a text, so it has to be skipped.
  EXPECT_EQ(hide_secrets("nothing here", {"", token}), "nothing here");
  // Both secrets occur in this text but are too short to hide: replacing a single "t" would ruin
  // ordinary words.
  EXPECT_EQ(hide_secrets("a short test value", {"t", "value"}), "a short test value");
}

TEST(HideSecrets, ATokenEchoedInPartOrReEncodedGoesToo) {
  // What services were seen to send back: the token cut short, base64 of
  // it (alone or inside a longer encoded text, in either alphabet) and its
  // case changed. An encoded character that mixes a few of its bits with
  // what stands beside it may stay.
  const std::string token = "EAAGm0PX4ZCpsBAKwdeL8qvZB9ZAsuXt";
  // Base64 turns three bytes into four characters, so a token inside a longer encoded text can
  // start at three different alignments, and its encoding looks different at each. That is why
  // several rows use the same token, and why a few characters next to the mark remain in some of
  // them. The first row shows that a head of 12 characters is already enough to be hidden.
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"Invalid token EAAGm0PX4ZCp... (expired)", "Invalid token [hidden]... (expired)"},
      {"token ending in ...L8qvZB9ZAsuXt is bad", "token ending in ...[hidden] is bad"},
      {"bad EAAGM0PX4ZCPSBAKWDEL8QVZB9ZASUXT", "bad [hidden]"},
      {"bad eaagm0px4zcpsbakwdel8qvzb9zasuxt!", "bad [hidden]!"},
      {"auth=RUFBR20wUFg0WkNwc0JBS3dkZUw4cXZaQjlaQXN1WHQ= refused", "auth=[hidden] refused"},
      {"blob eHhFQUFHbTBQWDRaQ3BzQkFLd2RlTDhxdlpCOVpBc3VYdHl5 end", "blob eHh[hidden]Hl5 end"},
      {"blob eEVBQUdtMFBYNFpDcHNCQUt3ZGVMOHF2WkI5WkFzdVh0 end", "blob eE[hidden] end"},
      {"Bearer%20RUFBR20wUFg0WkNwc0JBS3dkZUw4cXZaQjlaQXN1WHQ", "Bearer%20[hidden]Q"},
      {"ordinary words around a token stay EAAGm0PX4ZCpsBAKwdeL8qvZB9ZAsuXt.", "ordinary words around a token stay [hidden]."},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_secrets(c.text, {token}), c.shown) << c.text;
  // Seven characters of it are no echo: too short to tell from chance.
  EXPECT_EQ(hide_secrets("EAAGm0P and uXt", {token}), "EAAGm0P and uXt");
}

}  // namespace
}  // namespace publish_rules_test
}  // namespace zem
