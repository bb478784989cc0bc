#include "tools/url_probe.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/loopback_http.hpp"
#include "tools_harness.hpp"

namespace zem {
namespace url_probe_test {
using namespace zem::tools;
namespace {

using namespace std::chrono_literals;
using test::FakeRequest;
using test::FakeResponse;

TEST(UrlProbe, OnlyLoopbackWithAnExplicitPortIsProbed) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"http://localhost:5173/", true},
      {"https://127.0.0.1:8443/a/b?c=d#e", true},
      {"http://localhost:3000", true},
      {"http://localhost/", false},
      {"http://localhost:/", false},
      {"HTTP://localhost:3000/", false},
      {"http://LOCALHOST:3000/", false},
      {"http://[::1]:3000/", false},
      {"http://example.com:80/", false},
      {"ftp://localhost:21/", false},
      {"http://localhost:@evil.example/", false},
      {"http://127.0.0.1:80@10.0.0.1/", false},
      {"http://user@localhost:80/", false},
      {"http://localhost:0/", false},
      {"http://localhost:65536/", false},
      {"http://localhost:80a/", false},
      {"http://localhost:80\\@evil.example/", false},
      {"http://localhost:80/a b", false},
      {"http://127.0.0.1.evil.example:80/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_loopback_url(c.url).has_value(), c.accepted) << c.url;
}

TEST(UrlProbe, AnswersBelow500CountAndRedirectsStayOnLoopback) {
  test::LoopbackHttpServer server([](const FakeRequest& r) {
    FakeResponse resp;
    if (r.target == "/missing") resp.status = 404;
    else if (r.target == "/broken") resp.status = 500;
    else if (r.target == "/to-broken") resp = {302, {{"Location", "/broken"}}, ""};
    else if (r.target == "/away") resp = {302, {{"Location", "http://example.invalid/"}}, ""};
    else resp.body = "ok";
    return resp;
  });
  auto url = [&](const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(server.port()) + path;
  };
  EXPECT_TRUE(check_url_alive("  " + url("127.0.0.1", "/missing") + "\n", 2s));
  // Listening on 127.0.0.1 only: localhost still gets there (directly or by the retry).
  EXPECT_TRUE(check_url_alive(url("localhost", "/"), 2s));
  EXPECT_FALSE(check_url_alive(url("127.0.0.1", "/broken"), 2s));
  EXPECT_FALSE(check_url_alive(url("127.0.0.1", "/to-broken"), 2s));
  int before = server.requests_served();
  EXPECT_TRUE(check_url_alive(url("127.0.0.1", "/away"), 2s));  // answered; not followed off loopback
  EXPECT_EQ(server.requests_served(), before + 1);
}

TEST(UrlProbe, AServerThatNeverAnswersIsFalseAfterTwoTries) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);  // never accepts, never answers
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  test::ToolsHarness h(JsonMap{{"url_probe_timeout_ms", 300}});
  auto start = std::chrono::steady_clock::now();
  auto a = h.call("check_url_alive", {{"url", url}});
  auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value, false);
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(h.call("check_url_alive", {{"url", "http://example.com:80/"}}).value, false);
}

}  // namespace
}  // namespace url_probe_test
}  // namespace zem
