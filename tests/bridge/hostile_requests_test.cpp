// Hostile requests against the bridge: floods of unauthenticated bodies,
// body framings the server does not read, and a reel file given a second
// name.
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"

namespace zem::test {
namespace hostile_requests_test {
namespace {

namespace fs = std::filesystem;
using bridge::BridgeInfo;
using namespace std::chrono_literals;

HeaderList pair_headers(std::uint16_t port) {
  return {{"Host", "127.0.0.1:" + std::to_string(port)}, {"Origin", kAppOrigin}, {"Content-Type", "application/json"}};
}

std::string head(const std::string& method, const std::string& target, const HeaderList& headers) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
  return text + "\r\n";
}

HeaderList with(HeaderList h, const std::string& name, const std::string& value) {
  h.emplace_back(name, value);
  return h;
}

class UnauthenticatedFlood : public ::testing::Test {
 protected:
  UnauthenticatedFlood()
      : app(JsonMap{{"bridge_max_unauthenticated_body_bytes", 2'500'000}, {"bridge_max_connections", 256},
                    {"bridge_body_timeout_ms", 20'000}}) {}
  void SetUp() override { info = app.start(); }
  BridgeApp app;
  BridgeInfo info;
};

// Slow pairing bodies without the token share one budget of buffered
// bytes: once it is taken, more are refused at once instead of being held.
TEST_F(UnauthenticatedFlood, SlowBodiesWithoutTheTokenShareOneBudget) {
  std::vector<RawConnection> slow;
  int busy = 0;
  for (int i = 0; i < 12; ++i) {
    slow.emplace_back(info.port);
    ASSERT_TRUE(slow.back().send(head("POST", "/pair", with(pair_headers(info.port), "Content-Length", "1000000")) +
                                 "{\"a\":\""));
    std::this_thread::sleep_for(20ms);
  }
  for (auto& c : slow) {
    auto reply = c.read_reply(300ms);
    if (reply && reply->status == 503) ++busy;
  }
  EXPECT_EQ(busy, 10) << "two bodies of 1 MB fit in the budget of 2.5 MB";

  // A chunked body is charged as it arrives.
  RawConnection chunked(info.port);
  ASSERT_TRUE(chunked.send(head("POST", "/pair", with(pair_headers(info.port), "Transfer-Encoding", "chunked")) +
                           "f4240\r\n" + std::string(1'000'000, 'x') + "\r\n"));
  auto over = chunked.read_reply(5s);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 503);

  // The token's holders are not held back, and the budget comes back.
  auto reel = http_exchange(info.port, http_request_text("POST", "/reels", json_headers(info, info.port),
                                                         R"({"topic":"t","durationSeconds":15,"language":"en"})"));
  ASSERT_TRUE(reel);
  EXPECT_EQ(reel->status, 202);
  slow.clear();
  std::this_thread::sleep_for(200ms);
  auto pair = http_exchange(info.port, http_request_text("POST", "/pair", pair_headers(info.port), "{}"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->status, 422) << "the body reached the route's own reader";
}

class OddFraming : public ::testing::Test {
 protected:
  void SetUp() override { info = app.start(); }
  BridgeApp app;
  BridgeInfo info;
};

// A body in a framing the server does not read must not be taken for an
// empty one, or its bytes would be read as the next request.
TEST_F(OddFraming, TransferEncodingsOtherThanChunkedAreRefusedAndTheConnectionCloses) {
  const std::string smuggled = head("GET", "/health", good_headers(info, info.port));
  const std::string chunk = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    std::vector<std::string> codings;
  } cases[] = {
      {{"xchunked"}}, {{"chunked, identity"}}, {{"identity"}}, {{"gzip, chunked"}}, {{"chunked", "chunked"}},
      {{"chunked;q=1"}}, {{""}},
  };
  for (const auto& c : cases) {
    HeaderList h = json_headers(info, info.port);
    for (const auto& coding : c.codings) h.emplace_back("Transfer-Encoding", coding);
    RawConnection conn(info.port);
    ASSERT_TRUE(conn.send(head("POST", "/reels", h) + chunk + smuggled));
    auto reply = conn.read_reply(3s);
    ASSERT_TRUE(reply) << c.codings[0];
    // Codings the parser itself cannot read are its 400; the rest are ours.
    EXPECT_TRUE(reply->status == 501 || reply->status == 400) << c.codings[0] << ": " << reply->status;
    EXPECT_FALSE(conn.read_reply(500ms)) << c.codings[0] << ": the smuggled request was answered";
    EXPECT_TRUE(conn.closed_by_peer(4s)) << c.codings[0];
  }
  // Plain chunked framing, in any letter case, is read as usual.
  HeaderList h = with(json_headers(info, info.port), "Transfer-Encoding", " Chunked ");
  const std::string body = R"({"topic":"t","durationSeconds":15,"language":"en"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  auto reply = http_exchange(info.port, head("POST", "/reels", h) + size + "\r\n" + body + "\r\n0\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 202);
}

// A finished reel's file given a second name (a hard link in its place to
// a file elsewhere) is not served.
TEST_F(OddFraming, AReelFileWithMoreThanOneLinkIsNotServed) {
  const fs::path videos = app.app().folders().videos;
  fs::create_directories(app.zemora_videos());
  auto reply = http_exchange(info.port, http_request_text("POST", "/reels", json_headers(info, info.port),
                                                          R"({"topic":"t","durationSeconds":15,"language":"en"})"));
  ASSERT_TRUE(reply && reply->status == 202);
  const std::string id = parse_json(reply->body)->at("id").get<std::string>();
  ASSERT_TRUE(app.invoke("creative_reel_claim").ok);
  const std::string mp4 = std::string("\0\0\0\x18", 4) + "ftypmp42" + std::string(5000, 'v');
  const fs::path file = app.zemora_videos() / "reel.mp4";
  write_file(file, mp4);
  ASSERT_TRUE(app.invoke("creative_reel_update",
                         {{"id", id}, {"stage", "done"}, {"message", "m"}, {"outputPath", file.string()}})
                  .ok);
  auto get = [&] {
    return http_exchange(info.port, http_request_text("GET", "/reels/" + id + "/file", good_headers(info, info.port)));
  };
  ASSERT_EQ(get()->status, 200);

  const std::string secret = std::string("\0\0\0\x18", 4) + "ftypSECRET" + std::string(100, 's');
  write_file(app.root() / "private/secret.mp4", secret);
  fs::remove(file);
  fs::create_hard_link(app.root() / "private/secret.mp4", file);
  auto linked = get();
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->status, 404);
  EXPECT_EQ(linked->body, "");

  // A second name inside the folder is refused alike; one name is served.
  fs::remove(file);
  write_file(file, mp4);
  fs::create_hard_link(file, app.zemora_videos() / "copy.mp4");
  EXPECT_EQ(get()->status, 404);
  fs::remove(app.zemora_videos() / "copy.mp4");
  EXPECT_EQ(get()->status, 200);
}

}  // namespace
}  // namespace hostile_requests_test
}  // namespace zem::test
