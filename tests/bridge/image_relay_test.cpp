// GET /health and POST /image against a fake image engine on loopback.
#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"
#include "bridge/local_engine_starter.hpp"
#include "core/base64.hpp"
#include "support/loopback_http.hpp"

namespace zem::test {
namespace image_relay_test {
using namespace zem::bridge;
namespace {

using namespace std::chrono_literals;

// The engine's next answer, and what it was asked.
class FakeEngine {
 public:
  // The handler records the request, copies the answer under the lock and calls the copy after
  // releasing it, so an answer that sleeps does not block requests() or a change of answer. Until
  // a test sets an answer, the engine replies 404.
  FakeEngine()
      : server_([this](const FakeRequest& r) {
          std::function<FakeResponse(const FakeRequest&)> answer;
          {
            std::lock_guard lock(mu_);
            requests_.push_back(r);
            answer = answer_;
          }
          return answer ? answer(r) : FakeResponse{404, {}, "", "", false};
        }) {}

  void answer(std::function<FakeResponse(const FakeRequest&)> fn) {
    std::lock_guard lock(mu_);
    answer_ = std::move(fn);
  }
  void answer_with(FakeResponse r) {
    answer([r](const FakeRequest&) { return r; });
  }
  std::vector<FakeRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::uint16_t port() const { return server_.port(); }

 private:
  std::mutex mu_;
  std::function<FakeResponse(const FakeRequest&)> answer_;
  std::vector<FakeRequest> requests_;
  // Declared last: it is built after the mutex, answer and list its handler uses, and destroyed
  // before them.
  LoopbackHttpServer server_;
};

FakeResponse json_answer(int status, const Json& body) {
  return FakeResponse{status, {{"Content-Type", "application/json"}}, to_json_text(body), "", false};
}

// The raw text carries its own status line and headers, so a test can send a length that does not
// match the body. The 200 beside it does not count: one case sends a raw 500 through here.
FakeResponse raw_answer(std::string raw) { return FakeResponse{200, {}, "", std::move(raw), false}; }

// Starts a bridge pointed at the fake engine for each test. The engine is declared before the app,
// so it is still there while the app is torn down.
class ImageRelay : public ::testing::Test {
 protected:
  explicit ImageRelay(JsonMap settings = JsonMap{{"bridge_image_timeout_ms", 20000},
                                                  {"bridge_health_probe_timeout_ms", 5000}})
      : app(std::move(settings)) {}
  void SetUp() override { info = app.start(engine.port()); }

  std::optional<HttpReply> image(const Json& body) {
    return http_exchange(info.port, http_request_text("POST", "/image", json_headers(info, info.port), to_json_text(body)));
  }
  std::optional<HttpReply> health(HeaderList headers = {}) {
    if (headers.empty()) headers = good_headers(info, info.port);
    return http_exchange(info.port, http_request_text("GET", "/health", headers));
  }
  // Anything but a 502 comes back as "status N", or "status -1" for no reply, so a comparison with
  // the expected message fails and shows what arrived.
  std::string error_of(const std::optional<HttpReply>& reply) {
    if (!reply || reply->status != 502) return "status " + std::to_string(reply ? reply->status : -1);
    return parse_json(reply->body)->at("error").get<std::string>();
  }

  FakeEngine engine;
  BridgeApp app;
  BridgeInfo info;
};

// Only the eight signature bytes are real PNG; the rest is not a chunk. The tests expect it to be
// relayed, so the bridge must not require a picture that decodes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// The relay trims the prompt, turns 16:9 into 768x448 and hands back only the first of the two
// images. The engine's request is compared as exact text, so its key order and the 20 steps are
// fixed here too.
TEST_F(ImageRelay, AValidPngIsHandedBackAsTheEngineSentIt) {
  const std::string b64 = base64_encode(kPng);
  engine.answer_with(json_answer(200, {{"images", {b64, "second"}}, {"info", "x"}}));
  auto reply = image({{"prompt", "  a red kite  "}, {"aspect", "16:9"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("content-type"), "application/json");
  EXPECT_EQ(reply->header("access-control-allow-origin"), kAppOrigin);
  EXPECT_EQ(reply->body, "{\"image\":\"" + b64 + "\"}");
  auto asked = engine.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].target, "/sdapi/v1/txt2img");
  EXPECT_EQ(asked[0].header("Content-Type"), "application/json");
  EXPECT_EQ(asked[0].body, R"({"prompt":"a red kite","steps":20,"width":768,"height":448})");
}

// Answers far larger than any socket buffer: the first write takes only
// part of each, the rest must follow in order, and the connection then
// serves its next request.
TEST_F(ImageRelay, ImagesLargerThanTheSocketBufferArriveWholeOnOneConnection) {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  png.reserve(6u << 20);
  for (std::size_t i = 0; png.size() < (6u << 20); ++i) png += static_cast<char>((i * 131) >> 3);
  const std::string b64 = base64_encode(png);
  engine.answer_with(json_answer(200, {{"images", {b64}}}));
  const std::string ask = http_request_text("POST", "/image", json_headers(info, info.port),
                                            to_json_text(Json{{"prompt", "a large kite"}}));
  RawConnection c(info.port);
  // Both requests go out before any reply is read, so the second answer has to queue behind the
  // first one's 8 MiB on the same connection.
  ASSERT_TRUE(c.send(ask + ask));
  for (int round = 0; round < 2; ++round) {
    auto reply = c.read_reply(30s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The opening {"image":" is 10 bytes and the closing "} is 2. The 6 MiB picture makes
    // 8,388,608 base64 characters, so the body is 8,388,620 bytes.
    ASSERT_EQ(reply->body.size(), b64.size() + 12);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 8 MiB strings on a mismatch.
    EXPECT_TRUE(reply->body == "{\"image\":\"" + b64 + "\"}");
  }
  engine.answer_with(json_answer(200, {{"images", {base64_encode(kPng)}}}));
  ASSERT_TRUE(c.send(ask));
  auto small = c.read_reply();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "{\"image\":\"" + base64_encode(kPng) + "\"}");
}

// Only 16:9, 9:16 and 4:5 in their exact spelling get a size of their own. The rest fall back to
// 512x512, including " 16:9" with its leading space, so the aspect is not trimmed as the prompt
// is.
TEST_F(ImageRelay, AspectChoosesTheSize) {
  engine.answer_with(json_answer(200, {{"images", {base64_encode(kPng)}}}));
  struct Case {
    Json aspect;  // "absent" leaves the key out
    int width, height;
  } cases[] = {{"16:9", 768, 448}, {"9:16", 448, 768}, {"4:5", 512, 640}, {" 16:9", 512, 512},
               {"1:1", 512, 512},  {nullptr, 512, 512}, {"absent", 512, 512}};
  for (const auto& c : cases) {
    Json body = {{"prompt", "p"}};
    if (c.aspect != "absent") body["aspect"] = c.aspect;
    ASSERT_EQ(image(body)->status, 200);
    Json asked = *parse_json(engine.requests().back().body);
    EXPECT_EQ(asked["width"], c.width) << c.aspect.dump();
    EXPECT_EQ(asked["height"], c.height) << c.aspect.dump();
  }
}

// The limit is 12,000 bytes, not characters: 4,000 three-byte letters are just allowed. A prompt
// of 12,002 bytes passes when trimming its outer space and newline leaves 12,000, while blank ones
// trim to nothing and are refused.
TEST_F(ImageRelay, PromptsAreMeasuredAfterTrimming) {
  engine.answer_with(json_answer(200, {{"images", {base64_encode(kPng)}}}));
  std::string wide;
  for (int i = 0; i < 4000; ++i) wide += "\u0C24";  // three bytes each
  struct Case {
    std::string prompt;
    int status;
  } cases[] = {{"   ", 400}, {"", 400}, {std::string(12'000, 'p'), 200}, {" " + std::string(12'000, 'p') + "\n", 200},
               {std::string(12'001, 'p'), 400}, {wide, 200}};
  for (const auto& c : cases) {
    auto reply = image({{"prompt", c.prompt}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << c.prompt.size();
    if (c.status == 400) {
      EXPECT_EQ(reply->body, "Prompt must be between 1 and 12000 bytes");
      EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply->header("cache-control"), "no-store");
    }
  }
  // A body with no prompt at all gets 422, unlike the 400 for an empty prompt.
  auto missing = image({{"aspect", "16:9"}});
  EXPECT_EQ(missing->status, 422);
}

// Each engine answer here must become a 502 with a fixed message. A detail from the engine is
// passed on only when its text is a known one; a 429 without such a detail becomes the busy
// message, and other refusals the general one. Base64 is decoded before the signature is checked,
// so seven signature bytes fail as a bad PNG.
TEST_F(ImageRelay, EngineFailuresMapToTheirMessages) {
  // The 5000 spaces leave the JSON valid and the detail a known one, so only the body's size can
  // cause the general message.
  const std::string padding(5000, ' ');
  struct Case {
    const char* what;
    // The oversized case declares 25,165,825 bytes, one more than 24 MiB, but sends a single
    // brace: the declared length alone must cause the refusal. The cut-short case declares 1000
    // bytes, well within the limit, and ends early.
    FakeResponse answer;
    std::string message;
  } cases[] = {
      {"jpeg", json_answer(200, {{"images", {base64_encode(make_jpeg(8, 8))}}}), "Local image was not a valid PNG"},
      {"short png", json_answer(200, {{"images", {base64_encode(kPng.substr(0, 7))}}}), "Local image was not a valid PNG"},
      {"bad base64", json_answer(200, {{"images", {"iVBOR*w0KGgo="}}}), "Local image was not valid base64"},
      {"data url prefix", json_answer(200, {{"images", {"data:image/png;base64," + base64_encode(kPng)}}}),
       "Local image was not valid base64"},
      {"no images", json_answer(200, {{"images", Json::array()}}), "Local image engine returned no image"},
      {"images missing", json_answer(200, {{"info", "x"}}), "Local image engine returned no image"},
      {"image not text", json_answer(200, {{"images", {5}}}), "Local image engine returned no image"},
      {"not json", FakeResponse{200, {}, "<html>", "", false}, "Local image engine returned invalid JSON"},
      {"busy", json_answer(429, {{"detail", "queue full"}}), "The local image engine is busy; try again shortly."},
      {"known detail", json_answer(500, {{"detail", "The safety checker rejected this image."}}),
       "The safety checker rejected this image."},
      {"known detail on 429", json_answer(429, {{"detail", "Another local image is already generating."}}),
       "Another local image is already generating."},
      {"unknown detail", json_answer(500, {{"detail", "Something else."}}),
       "Local image engine rejected the request; check the local engine logs."},
      {"detail not text", json_answer(503, {{"detail", {"x"}}}),
       "Local image engine rejected the request; check the local engine logs."},
      {"refusal over 4096 bytes",
       FakeResponse{500, {}, R"({"detail":"The safety checker rejected this image."})" + padding, "", false},
       "Local image engine rejected the request; check the local engine logs."},
      {"refusal without a length",
       raw_answer("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "39\r\n{\"detail\":\"The safety checker rejected this image.\"}\r\n0\r\n\r\n"),
       "Local image engine rejected the request; check the local engine logs."},
      {"declared too large", raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 25165825\r\n\r\n{"),
       "Local image response is too large"},
      {"cut short", raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"images\":[\""),
       "Local image response was interrupted"},
  };
  for (const auto& c : cases) {
    engine.answer_with(c.answer);
    EXPECT_EQ(error_of(image({{"prompt", "p"}})), c.message) << c.what;
  }
}

// With chunked encoding no length is declared, so the limit has to be checked against the bytes as
// they arrive. The body is 12 + 25,165,824 + 3 = 25,165,839 bytes, 15 over the 24 MiB limit.
TEST_F(ImageRelay, AnAnswerGrowingPastTheLimitIsRefused) {
  std::string huge = R"({"images":[")" + std::string(25'165'824, 'A') + "\"]}";
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < huge.size(); at += 1'000'000) {
    std::string part = huge.substr(at, 1'000'000);
    char size[16];
    // Chunk sizes are written in hexadecimal: a full part of 1,000,000 bytes is f4240 and the last
    // one of 165,839 is 287cf.
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    chunked += size + part + "\r\n";
  }
  chunked += "0\r\n\r\n";
  engine.answer_with(raw_answer(chunked));
  EXPECT_EQ(error_of(image({{"prompt", "p"}})), "Local image response is too large");
}

// A slow engine and an absent one get different messages. The first answers after 1500 ms against
// a 500 ms limit; the second is a port nobody listens on.
TEST_F(ImageRelay, AStalledOrMissingEngine) {
  engine.answer([](const FakeRequest&) {
    std::this_thread::sleep_for(1500ms);
    return json_answer(200, {{"images", {base64_encode(kPng)}}});
  });
  BridgeApp impatient(JsonMap{{"bridge_image_timeout_ms", 500}});
  BridgeInfo impatient_info = impatient.start(engine.port());
  auto stalled = http_exchange(impatient_info.port,
                               http_request_text("POST", "/image", json_headers(impatient_info, impatient_info.port),
                                                 R"({"prompt":"p"})"));
  EXPECT_EQ(error_of(stalled), "The Zem Image Engine timed out while loading or running. Retry in a moment.");

  BridgeApp other;
  BridgeInfo other_info = other.start(unused_port());
  auto reply = http_exchange(other_info.port, http_request_text("POST", "/image", json_headers(other_info, other_info.port),
                                                                R"({"prompt":"p"})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body,
            R"({"error":"The Zem Image Engine is unavailable on this PC. Check it in Zemora Rudadozi DI settings."})");
}

// The first request holds the engine for 600 ms and the second comes about 200 ms in, so it must
// be refused at once rather than queued. The thread writes `first`, which may be read only after
// the join.
TEST_F(ImageRelay, OneGenerationAtATime) {
  engine.answer([](const FakeRequest&) {
    std::this_thread::sleep_for(600ms);
    return json_answer(200, {{"images", {base64_encode(kPng)}}});
  });
  std::optional<HttpReply> first;
  std::thread slow([&] { first = image({{"prompt", "first"}}); });
  std::this_thread::sleep_for(200ms);
  auto second = image({{"prompt", "second"}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 429);
  EXPECT_EQ(second->body, "A local generation is already running");
  slow.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(image({{"prompt", "third"}})->status, 200);  // the permit came back
}

// Starts nothing: it records each ID it was asked for and returns the fixed result given to it.
class StubStarter final : public LocalEngineStarter {
 public:
  explicit StubStarter(Status result) : result_(std::move(result)) {}
  Status ensure_engine_running(std::string_view id) override {
    ids.emplace_back(id);
    return result_;
  }
  std::vector<std::string> ids;

 private:
  Status result_;
};

// Here the settings name the same port the bridge is started with, and a request must then pass a
// LocalEngineStarter before it reaches the engine. With no starter, or one that fails, the answer
// is a plain-text 503.
TEST(ManagedImageEngine, TheDesktopsOwnEngineIsStartedFirst) {
  FakeEngine engine;
  engine.answer_with(json_answer(200, {{"images", {base64_encode(kPng)}}}));
  BridgeApp app(JsonMap{{"image_engine_port", engine.port()}});
  BridgeInfo info = app.start(engine.port());
  auto post = [&] {
    return http_exchange(info.port, http_request_text("POST", "/image", json_headers(info, info.port), R"({"prompt":"p"})"));
  };
  auto unset = post();
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->status, 503);
  EXPECT_EQ(unset->body, "The Zem Image Engine is not set up on this PC.");
  EXPECT_EQ(unset->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(engine.requests().empty());

  auto failing = std::make_shared<StubStarter>(fail("The Zem Image Engine did not start within 120 seconds."));
  // Registered while the bridge is running: the next request must already use it, and the starter
  // provided later must take its place.
  app.app().services().provide<LocalEngineStarter>(failing);
  auto refused = post();
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "The Zem Image Engine did not start within 120 seconds.");

  auto working = std::make_shared<StubStarter>(ok_status());
  app.app().services().provide<LocalEngineStarter>(working);
  auto served = post();
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(working->ids, std::vector<std::string>{"image"});
  // One request in total: the two refused posts never reached the engine.
  EXPECT_EQ(engine.requests().size(), 1u);
}

// The reply is 200 whatever the engine does; only imageEngineReady changes. One list element with
// a non-empty name is enough, and an element that is no object is passed over. An empty model_name
// is not replaced by the title. A list that ends before its declared 900 bytes still counts, as
// its JSON is complete, while 1,048,577 declared bytes are one too many.
TEST_F(ImageRelay, HealthReportsWhetherAModelIsLoaded) {
  struct Case {
    const char* what;
    FakeResponse answer;
    bool ready;
  } cases[] = {
      {"empty list", json_answer(200, Json::array()), false},
      {"named model", json_answer(200, {{{"model_name", "sd15"}}}), true},
      {"title only", json_answer(200, {{{"title", "sd15.safetensors"}}}), true},
      {"empty name beats title", json_answer(200, {{{"model_name", ""}, {"title", "t"}}}), false},
      {"second element counts", json_answer(200, {1, {{"model_name", "m"}}}), true},
      {"not a list", json_answer(200, {{"model_name", "m"}}), false},
      {"not json", FakeResponse{200, {}, "[{", "", false}, false},
      {"error status", json_answer(500, {{{"model_name", "m"}}}), false},
      {"declared over 1 MiB", raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n[{\"model_name\":\"m\"}]"), false},
      {"cut short after a model", raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n[{\"model_name\":\"m\"}]"), true},
  };
  for (const auto& c : cases) {
    engine.answer_with(c.answer);
    auto reply = health();
    ASSERT_TRUE(reply) << c.what;
    ASSERT_EQ(reply->status, 200) << c.what;
    Json body = *parse_json(reply->body);
    EXPECT_EQ(body["imageEngineReady"], c.ready) << c.what;
  }
  EXPECT_EQ(engine.requests().back().target, "/sdapi/v1/sd-models");
  engine.answer_with(json_answer(200, Json::array()));
  auto reply = health();
  EXPECT_EQ(reply->header("content-type"), "application/json");
  EXPECT_EQ(reply->header("cache-control"), "no-store");
  EXPECT_EQ(reply->body,
            R"({"connected":true,"imageEngineReady":false,"reelJobsSupported":true,)"
            R"("businessContextVersion":1,"reelStoryboardVersion":1,"reelSceneVersion":1,)"
            R"("maxReelScenes":12,"reelVisualModeVersion":2,)"
            R"("reelVisualModes":["photo-animation","ai-motion","mixed"],)"
            R"("videoAvailability":"checked-at-run","connectedVideoProviderBilling":true})");
}

TEST_F(ImageRelay, HealthWithoutAValidTokenMakesNoProbe) {
  engine.answer_with(json_answer(200, Json::array()));
  HeaderList headers = good_headers(info, info.port);
  // Relies on good_headers() putting the token last; if another header came last, this would spoil
  // that one instead.
  headers.back().second = std::string(48, 'f');
  auto reply = health(headers);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  EXPECT_TRUE(engine.requests().empty());
}

}  // namespace
}  // namespace image_relay_test
}  // namespace zem::test
