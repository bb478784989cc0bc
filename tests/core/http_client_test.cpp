/*
 * Sends real requests to small servers on the loopback interface and checks what comes back. Each
 * server's handler builds its answer from the request it got, so one look at the response shows
 * what was sent and what was read. A status such as 404 or 302 counts as an answer; only a failed
 * exchange or a body over the limit gives an error.
 */
#include "core/http_client.hpp"

#include <gtest/gtest.h>

#include "support/loopback_http.hpp"

namespace zem {
namespace http_client_test {
namespace {

using test::FakeRequest;
using test::FakeResponse;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  test::LoopbackHttpServer server([](const FakeRequest& r) {
    FakeResponse resp;
    resp.status = r.target == "/missing" ? 404 : 201;
    resp.headers = {{"X-Echo-Method", r.method}, {"Content-Type", "application/json"}};
    resp.body = r.header("Authorization") + "|" + r.body;
    return resp;
  });
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/items");
  req.headers = {{"Authorization", "Bearer t"}};
  req.body = R"({"a":1})";
  auto resp = http_request(req);
  ASSERT_TRUE(resp) << resp.message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, R"(Bearer t|{"a":1})");
  // The server sent X-Echo-Method, so header names are matched without regard to case.
  EXPECT_EQ(resp->header("x-echo-method"), "POST");

  HttpRequest get;
  get.url = server.url("/missing");
  auto missing = http_request(get);
  ASSERT_TRUE(missing);  // a status is an answer, not a failure
  EXPECT_EQ(missing->status, 404);
}

TEST(HttpClient, StreamsUploadsAndDownloads) {
  test::LoopbackHttpServer server([](const FakeRequest& r) {
    FakeResponse resp;
    resp.body = std::string(100000, 'z') + std::to_string(r.body.size());
    return resp;
  });
  std::string payload(300000, 'u');
  std::size_t offset = 0;
  HttpRequest req;
  req.method = "PUT";
  req.url = server.url("/upload");
  req.upload_size = payload.size();
  // Called again and again for the next piece; offset carries the position between calls, and 0 is
  // returned once the payload is used up.
  req.upload = [&](char* buf, std::size_t cap) {
    std::size_t n = std::min(cap, payload.size() - offset);
    std::memcpy(buf, payload.data() + offset, n);
    offset += n;
    return n;
  };
  std::string streamed;
  req.on_body = [&](std::string_view chunk) {
    streamed.append(chunk);
    return true;
  };
  auto resp = http_request(req);
  ASSERT_TRUE(resp) << resp.message();
  // With on_body set the body goes to the callback and is not kept. The size is 100,000 plus the
  // six digits of "300000", the upload size the server counted.
  EXPECT_TRUE(resp->body.empty());
  EXPECT_EQ(streamed.size(), 100006u);
  EXPECT_EQ(streamed.substr(100000), "300000");
}

TEST(HttpClient, FailuresCarryCurlTextsNotTheUrl) {
  // The server is destroyed at the end of the block, which leaves a port that was just in use and
  // has no listener.
  std::uint16_t closed_port;
  {
    test::LoopbackHttpServer gone([](const FakeRequest&) { return FakeResponse{}; });
    closed_port = gone.port();
  }
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/?token=SECRET";
  HttpError err;
  auto r = http_request(req, &err);
  ASSERT_FALSE(r);
  EXPECT_EQ(err.kind, HttpFailure::kConnect);
  EXPECT_EQ(r.message(), "Couldn't connect to server");
  EXPECT_EQ(r.message().find("SECRET"), std::string::npos);

  test::LoopbackHttpServer big([](const FakeRequest&) {
    FakeResponse resp;
    resp.body = std::string(5000, 'b');
    return resp;
  });
  HttpRequest capped;
  capped.url = big.url();
  // The 5,000-byte body exceeds this limit, and the request fails instead of returning a cut body.
  capped.max_response_bytes = 1000;
  auto too_large = http_request(capped, &err);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(err.kind, HttpFailure::kTooLarge);
}

TEST(HttpClient, RedirectsOnlyWhenAsked) {
  test::LoopbackHttpServer server([](const FakeRequest& r) {
    FakeResponse resp;
    if (r.target == "/from") {
      resp.status = 302;
      resp.headers = {{"Location", "/to"}};
    } else {
      resp.body = "arrived";
    }
    return resp;
  });
  HttpRequest req;
  req.url = server.url("/from");
  EXPECT_EQ(http_request(req)->status, 302);
  req.follow_redirects = true;
  auto followed = http_request(req);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->final_url, server.url("/to"));
  // Encoding works on bytes, so the é becomes its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(url_encode("a b&c/é"), "a%20b%26c%2F%C3%A9");
}

}  // namespace
}  // namespace http_client_test
}  // namespace zem
