// The reel request record, its ordered checks and POST /reels.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/bridge_test_support.hpp"
#include "bridge/creative_reel_jobs.hpp"
#include "bridge/product_photo.hpp"

namespace zem::test {
namespace reel_request_test {
using namespace zem::bridge;
namespace {

using bridge::check_reel_request;

// The three required keys with values that pass each check, so a test that changes one key knows
// what caused the answer.
Json base_request() { return {{"topic", "Fresh bread"}, {"durationSeconds", 30}, {"language", "en"}}; }

// Takes a string rather than a char, because the characters repeated here can be several bytes
// long.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::vector<std::string> strings(std::size_t n, const std::string& value) { return std::vector<std::string>(n, value); }

// The check's message for the base request with `key` set to `value`.
std::optional<std::string> check_with(const std::string& key, Json value) {
  Json body = base_request();
  // Adds the key or replaces its value in the base request.
  body[key] = std::move(value);
  auto request = decode_json<ReelRequest>(body);
  // A value that does not even decode gets a marked message, so it cannot be mistaken for a
  // check's answer.
  if (!request) return "decode: " + request.message();
  return check_reel_request(*request);
}

// One row of the table: the base request with one key changed and the message expected for it.
struct CheckCase {
  const char* what;
  std::string key;
  Json value;
  std::optional<std::string> message;  // nothing: passes
};

TEST(ReelRequestChecks, EachCheckAnswersItsMessage) {
  const std::string png = make_png(8, 8), jpeg = make_jpeg(16, 8);
  // Drops "data:image/png;base64,", which is 5 + 9 + 8 = 22 characters, and leaves the bare base64
  // to be put behind other prefixes.
  const std::string png_b64 = data_url("image/png", png).substr(22);
  // The first message covers the declared type and the length of the base64 text; the second
  // covers the content, meaning text that does not decode or bytes that are not a whole image of
  // an accepted size.
  const std::string kUnder6 = "Product photo must be a PNG/JPEG under 6 MB.";
  const std::string kInvalid = "Invalid product photo.";
  const std::string kStory = "The storyboard needs 1 to 12 lines of up to 300 characters.";
  const std::string kOverlay = "On-screen text supports up to 12 lines of up to 80 characters.";
  Json big_brand = {{"k", std::string(8192 - 8, 'b')}};  // {"k":"..."} is 8 bytes around it
  // One byte more: 8185 + 8 = 8193, just over the limit.
  Json too_big_brand = {{"k", std::string(8192 - 7, 'b')}};
  // Many rows sit on both sides of a limit. Storyboard lines and the visual prompt count
  // characters: 300 letters of three bytes each pass. The topic counts bytes, with its trailing
  // spaces: 2999 + 2 = 3001 is refused. Scene pictures count their prefixes: two PNG texts of
  // 4,999,978 + 22 make exactly 10,000,000, and the JPEG prefix, one character longer, tips the
  // sum over. A JPEG declared as PNG passes, because its content decides.
  std::vector<CheckCase> cases = {
      {"visual mode", "visualMode", "mixed", {}},
      {"unknown visual mode", "visualMode", "Mixed", "Invalid reel visual mode."},
      {"provider", "cloudVideoProvider", "huggingface", {}},
      {"unknown provider", "cloudVideoProvider", "openai", "Unsupported image-to-video provider."},
      {"png photo", "productImage", data_url("image/png", png), {}},
      {"jpeg photo", "productImage", data_url("image/jpeg", jpeg), {}},
      {"jpeg sent as png", "productImage", data_url("image/png", jpeg), {}},
      {"no comma", "productImage", "data:image/png;base64", "Product photo must be an uploaded PNG or JPEG."},
      {"gif", "productImage", data_url("image/gif", "GIF89a"), kUnder6},
      {"prefix with spaces", "productImage", "data:image/png; base64," + png_b64, kUnder6},
      {"base64 over 8,000,000", "productImage", "data:image/png;base64," + std::string(8'000'004, 'A'), kUnder6},
      {"not base64", "productImage", "data:image/png;base64,iVBO*w0KGgo=", kInvalid},
      {"base64 with a line break", "productImage", "data:image/png;base64,\n" + png_b64, kInvalid},
      {"no image", "productImage", data_url("image/png", "just some text"), kInvalid},
      {"truncated png", "productImage", data_url("image/png", png.substr(0, png.size() - 20)), kInvalid},
      {"truncated jpeg", "productImage", data_url("image/jpeg", jpeg.substr(0, jpeg.size() / 2)), kInvalid},
      {"header claims 30000 wide", "productImage", data_url("image/png", png_with_header_size(30000, 1)), kInvalid},
      {"header claims 60 megapixels", "productImage", data_url("image/png", png_with_header_size(10000, 6000)), kInvalid},
      {"header size disagrees with pixels", "productImage", data_url("image/png", png_with_header_size(64, 64)), kInvalid},
      {"aspect", "aspectRatio", "9:16", {}},
      {"other aspect", "aspectRatio", "16:9", "Only 9:16 rendering is supported."},
      {"storyboard", "storyboard", strings(12, "a line"), {}},
      {"empty storyboard", "storyboard", Json::array(), kStory},
      {"13 lines", "storyboard", strings(13, "a line"), kStory},
      {"blank line", "storyboard", {"ok", " \t"}, kStory},
      {"300 wide characters", "storyboard", {repeat("\u0BA4", 300)}, {}},
      {"301 characters", "storyboard", {std::string(301, 'a')}, kStory},
      {"visual prompt of 600 characters", "visualPrompt", repeat("\u00e9", 600), {}},
      {"visual prompt of 601", "visualPrompt", std::string(601, 'a'), "The visual description is too long."},
      {"12 empty scene pictures", "sceneImages", strings(12, ""), {}},
      {"13 empty scene pictures", "sceneImages", strings(13, ""), "At most 12 scene pictures."},
      {"webp scene picture", "sceneImages", {"", "data:image/webp;base64,AAAA"}, "Scene pictures must be PNG or JPEG."},
      {"bare prefix", "sceneImages", {"data:image/png;base64,"}, {}},
      {"scene pictures of 10,000,000", "sceneImages",
       {"data:image/png;base64," + std::string(5'000'000 - 22, 'A'), "data:image/png;base64," + std::string(5'000'000 - 22, 'A')}, {}},
      {"scene pictures over 10,000,000", "sceneImages",
       {"data:image/png;base64," + std::string(5'000'000 - 22, 'A'), "data:image/jpeg;base64," + std::string(5'000'000 - 22, 'A')},
       "Scene pictures are too large."},
      {"overlays", "overlays", {"", std::string(80, 'o')}, {}},
      {"13 overlays", "overlays", strings(13, ""), kOverlay},
      {"overlay of 81", "overlays", {std::string(81, 'o')}, kOverlay},
      {"cameras", "cameras", {"auto", "push-in", "pull-out", "pan-left", "pan-right", "static", "detail"}, {}},
      {"unknown camera", "cameras", {"zoom"}, "Unknown camera move."},
      {"13 cameras", "cameras", strings(13, "auto"), "Unknown camera move."},
      {"captions", "captions", "headline", {}},
      {"unknown captions", "captions", "Subtitles", "Unknown caption mode."},
      {"design", "design", "offer", {}},
      {"unknown design", "design", "minimal", "Unknown design."},
      {"transition", "transition", "cut", {}},
      {"unknown transition", "transition", "wipe", "Unknown transition."},
      {"brand null", "brandSnapshot", nullptr, {}},
      {"brand of 8192 bytes", "brandSnapshot", big_brand, {}},
      {"brand of 8193 bytes", "brandSnapshot", too_big_brand, "Invalid brand context."},
      {"brand as array", "brandSnapshot", Json::array(), "Invalid brand context."},
      {"brand as text", "brandSnapshot", "brand", "Invalid brand context."},
      {"blank topic", "topic", " \u3000\n", "Invalid reel request."},
      {"topic of 3000 bytes", "topic", std::string(3000, 't'), {}},
      {"topic of 3001 bytes with spaces", "topic", std::string(2999, 't') + "  ", "Invalid reel request."},
      {"duration 45", "durationSeconds", 45, "Invalid reel request."},
      {"duration 90", "durationSeconds", 90, {}},
      {"language in capitals", "language", "EN", "Invalid reel request."},
      {"telugu", "language", "te", {}},
  };
  // Confirms the sum behind the brand rows; if the JSON were written with other spacing, they
  // would no longer sit on the limit.
  ASSERT_EQ(to_json_text(big_brand).size(), 8192u);
  // The row's description is printed on failure, since the loop gives the same line for all of
  // them.
  for (const auto& c : cases) EXPECT_EQ(check_with(c.key, c.value), c.message) << c.what;
}

// The peak of this process's resident memory since the last reset, in KiB.
long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  // The kernel writes the line as a label, blanks, a number and a unit. After the six characters
  // of "VmHWM:", stol skips the blanks and stops at the unit.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  // Reached where there is no such line.
  return 0;
}
// Starts a new peak at what is resident now; nothing where the kernel does
// not let it be reset.
std::optional<long> reset_peak_memory() {
  // Writing 5 to clear_refs resets the peak on Linux. The flush makes the write happen inside the
  // condition; without it the text would sit in the buffer and a refusal would go unnoticed.
  if (!(std::ofstream("/proc/self/clear_refs") << "5" << std::flush)) return std::nullopt;
  // The new peak serves as the baseline to subtract from a later reading.
  return peak_memory_kib();
}

TEST(ProductPhoto, ALargePhotoIsReadInFullWithoutAFullSizeBuffer) {
  // Decoding a 7000x7000 photo into a whole picture would take 49 MB even
  // in grey; 32 requests at once would take gigabytes.
  const std::string photo = make_jpeg(7000, 7000);
  // Reset only after the photo is made, so the memory spent on encoding it does not hide what the
  // check itself uses.
  auto before = reset_peak_memory();
  if (!before) GTEST_SKIP() << "the kernel does not let this process reset its peak memory";
  EXPECT_TRUE(is_complete_png_or_jpeg(photo));
  // The limit is 16 MiB, well under the 49 MB of a whole grey picture but with room for the
  // decoder's own working memory.
  EXPECT_LT(peak_memory_kib() - *before, 16 * 1024) << "KiB more at the peak";
  // Still read to its last byte: damage at the very end is found.
  EXPECT_FALSE(is_complete_png_or_jpeg(photo.substr(0, photo.size() - 64)));
}

TEST(ReelRequestChecks, TheFirstFailedCheckWins) {
  // Three values are wrong at once. The visual mode is checked before the topic and the
  // transition, so its message is the one given; moving the checks would change what the browser
  // is told.
  Json body = base_request();
  body["topic"] = "";
  body["transition"] = "wipe";
  body["visualMode"] = "none";
  auto request = decode_json<ReelRequest>(body);
  ASSERT_TRUE(request);
  EXPECT_EQ(check_reel_request(*request), "Invalid reel visual mode.");
}

TEST(ReelRequestRecord, WrittenBackWithEveryKeyInOrder) {
  // The unknown key is dropped without an error, and the spaces around the topic are kept: the
  // record is written back as it was sent, not tidied.
  auto minimal = decode_json<ReelRequest>(
      Json{{"topic", "  spaced  "}, {"durationSeconds", 15}, {"language", "en"}, {"unknown", 1}});
  ASSERT_TRUE(minimal);
  EXPECT_EQ(to_json_text(bridge::reel_request_json(*minimal)),
            R"({"topic":"  spaced  ","durationSeconds":15,"language":"en","brandId":null,)"
            R"("brandSnapshot":null,"aspectRatio":null,"productImage":null,"visualMode":null,)"
            R"("allowCloudVideo":false,"cloudVideoProvider":null,"storyboard":null,)"
            R"("visualPrompt":null,"sceneImages":null,"overlays":null,"cameras":null,)"
            R"("captions":null,"design":null,"transition":null})");

  // Sets every key to something other than its default, so a key that was lost or moved would
  // show. The brand's z before a shows that its inner order is kept too. Only decoding is tested,
  // so values such as "data:x" need not pass the checks.
  const std::string full =
      R"({"topic":"t","durationSeconds":60,"language":"te","brandId":"b1",)"
      R"("brandSnapshot":{"z":1,"a":[true,null]},"aspectRatio":"9:16","productImage":"data:x",)"
      R"("visualMode":"ai-motion","allowCloudVideo":true,"cloudVideoProvider":"gemini",)"
      R"("storyboard":["s"],"visualPrompt":"v","sceneImages":[""],"overlays":["o"],)"
      R"("cameras":["static"],"captions":"off","design":"feature","transition":"fade"})";
  auto parsed = decode_json<ReelRequest>(*parse_json(full));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(to_json_text(bridge::reel_request_json(*parsed)), full);
}

TEST(ReelRequestRecord, NullReadsAsNotGivenExceptForAllowCloudVideo) {
  Json body = base_request();
  // These fourteen keys are the optional ones that may be null. With the three required ones and
  // allowCloudVideo they make up the 18 of the record.
  for (const char* key : {"brandId", "brandSnapshot", "aspectRatio", "productImage", "visualMode",
                          "cloudVideoProvider", "storyboard", "visualPrompt", "sceneImages",
                          "overlays", "cameras", "captions", "design", "transition"})
    body[key] = nullptr;
  auto request = decode_json<ReelRequest>(body);
  ASSERT_TRUE(request) << request.message();
  EXPECT_EQ(check_reel_request(*request), std::nullopt);
  // Leaving this key out means false, but an explicit null is a type error, and the message starts
  // with the key's name.
  body["allowCloudVideo"] = nullptr;
  auto refused = decode_json<ReelRequest>(body);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "allowCloudVideo: invalid type: null, expected a boolean");
}

// The bridge as the browser sees it, with no job in its history at the start of each test.
class ReelRoute : public ::testing::Test {
 protected:
  void SetUp() override { info = app.start(); }
  // Returns the reply without judging it, since many of these requests are meant to be refused.
  std::optional<HttpReply> submit(const Json& body) {
    return http_exchange(info.port, http_request_text("POST", "/reels", json_headers(info, info.port), to_json_text(body)));
  }
  BridgeApp app;
  BridgeInfo info;
};

TEST_F(ReelRoute, QueuesOneJobAtATimeAndAnnouncesIt) {
  auto first = submit(base_request());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 202);
  EXPECT_EQ(first->header("content-type"), "application/json");
  EXPECT_EQ(first->header("access-control-allow-origin"), kAppOrigin);
  Json status = *parse_json(first->body);
  std::string id = status["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(first->body, R"({"id":")" + id +
                             R"(","state":"queued","stage":"queued","message":"Waiting for Zemora.",)"
                             R"("outputName":null,"report":null,"publish":null})");
  // Accepting the job sends one event, whose payload tells the desktop what kind of work is
  // waiting.
  auto events = app.events().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "corvanta:work-available");
  EXPECT_EQ(events[0].second, Json("reel"));

  auto second = submit(base_request());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 400);
  // The refusal names the job that is in the way, so the browser can go on to follow or cancel it.
  EXPECT_EQ(second->body, R"({"error":"A reel job is already running.","activeJobId":")" + id + "\"}");
  EXPECT_EQ(second->header("cache-control"), "no-store");

  // The content is checked before the open job is: the answer is about the design, not about a job
  // already running, but it still carries the open job's id.
  Json bad = base_request();
  bad["design"] = "minimal";
  auto refused = submit(bad);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, R"({"error":"Unknown design.","activeJobId":")" + id + "\"}");

  // Once the job is over, the next one is taken.
  auto cancel = http_exchange(info.port, http_request_text("POST", "/reels/" + id + "/cancel", good_headers(info, info.port)));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 202);
  auto third = submit(base_request());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 202);
  // Two events for four requests: the two refused ones announced nothing.
  EXPECT_EQ(app.events().events().size(), 2u);
}

TEST_F(ReelRoute, ARefusalWithNothingActiveHasANullActiveJob) {
  Json bad = base_request();
  // 45 is not among the accepted durations, so the request fails with no job stored.
  bad["durationSeconds"] = 45;
  auto reply = submit(bad);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, R"({"error":"Invalid reel request.","activeJobId":null})");
  EXPECT_TRUE(app.events().events().empty());
}

// Fills the history with finished jobs; `publishing` of them (oldest first)
// have a publish step that is still open.
void fill_history(ReelJobStore& store, std::size_t publishing) {
  // Held for the whole fill, as the store belongs to a bridge that is already running.
  std::lock_guard lock(store.mu);
  for (std::size_t i = 0; i < bridge::kReelHistoryLimit; ++i) {
    ReelJob job;
    // The ids count from 1 as 32 hex digits, the length of a real id, so a job's id tells its
    // place: index 2 has the id ending in 3.
    job.status.id = fmt::format("{:032x}", i + 1);
    job.status.state = ReelState::kCompleted;
    // Even indexes get a queued step and odd ones a running one, so both open states are covered
    // as soon as there are two.
    if (i < publishing) job.status.publish = ReelPublishStatus{i % 2 ? "running" : "queued", "Waiting for Zemora.", {}};
    store.jobs.push_back(std::move(job));
  }
}

TEST_F(ReelRoute, AFullHistoryDropsItsOldestJobThatIsNotPublishing) {
  // Jobs 1 and 2 are publishing, which makes job 3 the oldest that may go.
  fill_history(*app.state().reels, 2);
  auto reply = submit(base_request());
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 202);
  std::lock_guard lock(app.state().reels->mu);
  const auto& jobs = app.state().reels->jobs;
  // One job was dropped and one added, so the history stays at its limit of 20.
  ASSERT_EQ(jobs.size(), 20u);
  EXPECT_EQ(jobs[0].status.id, fmt::format("{:032x}", 1));
  EXPECT_EQ(jobs[1].status.id, fmt::format("{:032x}", 2));
  // Job 4 has moved up to index 2, while the two publishing jobs before it kept their places.
  EXPECT_EQ(jobs[2].status.id, fmt::format("{:032x}", 4));  // the third was dropped
}

TEST_F(ReelRoute, AHistoryOfPublishingJobsIsBusy) {
  // With a publish step open on all 20 there is nothing to drop, so the new reel is refused rather
  // than a pending outcome lost.
  fill_history(*app.state().reels, 20);
  auto reply = submit(base_request());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  // activeJobId is null although publish steps are open: it names an unfinished reel job, and all
  // of these are completed.
  EXPECT_EQ(reply->body, R"({"error":"Job history is busy.","activeJobId":null})");
}

}  // namespace
}  // namespace reel_request_test
}  // namespace zem::test
