#include "core/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/raw_loopback.hpp"

namespace zem {
namespace loopback_listener_test {
namespace {

using namespace std::chrono_literals;
using test::loopback_request;
using test::raw_exchange;
using test::RawSocket;

// Carries no Content-Length, so the closing of the connection marks its end, and that close is
// what raw_exchange() waits for.
constexpr std::string_view kEcho = "HTTP/1.1 200 OK\r\n\r\necho";

// A listener whose handler records every request it is given.
struct Recorder {
  // Guards seen, which the handler fills while the test thread reads it through count() and
  // last().
  std::mutex mu;
  std::vector<LoopbackRequest> seen;
  // Set it before open(): the test writes it without taking mu, and the handler may read it as
  // soon as the listener runs.
  bool finish_on_post = false;

  std::shared_ptr<LoopbackListener> open(LoopbackListenerOptions options = {}) {
    auto listener = LoopbackListener::open(std::move(options), [this](const LoopbackRequest& r) {
      std::lock_guard lock(mu);
      seen.push_back(r);
      // The second field is true just for a POST with finish_on_post set; the test of the
      // listener's end relies on it to finish the listener from inside the handler.
      return LoopbackReply{std::string(kEcho), finish_on_post && r.method == "POST"};
    });
    EXPECT_TRUE(listener.ok());
    return listener.ok() ? *listener : nullptr;
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return seen.size();
  }
  // Needs at least one recorded request, because back() on an empty vector is undefined; callers
  // assert count() first. It returns a copy, so nothing refers into seen once the lock is gone.
  LoopbackRequest last() {
    std::lock_guard lock(mu);
    return seen.back();
  }
};

// The temporary socket closes at the end of the expression, so a probe that does connect leaves
// nothing open.
bool refuses(std::uint16_t port) { return !RawSocket(port).connected(); }

TEST(LoopbackListener, JudgesHostAndOriginBeforeTheHandler) {
  Recorder rec;
  auto l = rec.open();
  const auto port = l->port();
  const std::string p = std::to_string(port);
  struct Case {
    std::string headers;
    std::string_view answer;
  } cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", kEcho},
      {"Host: localhost:" + p + "\r\n", kEcho},
      {"Host: LocalHost:" + p + "\r\nOrigin: http://localhost:" + p + "\r\n", kEcho},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n", kEcho},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: https://evil.example\r\n", kLoopbackForbidden},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", kLoopbackForbidden},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:" + std::to_string(port + 1) + "\r\n",
       kLoopbackForbidden},
      {"Host: evil.example:" + p + "\r\n", kLoopbackForbidden},
      {"Host: 127.0.0.1\r\n", kLoopbackForbidden},
      {"Host: 127.0.0.1:" + p + "0\r\n", kLoopbackForbidden},
      {"", kLoopbackBadRequest},
      {"Host: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n", kLoopbackBadRequest},
      {"Host: 127.0.0.1:" + p + "\r\nTransfer-Encoding: chunked\r\n", kLoopbackBadRequest},
  };
  // Counted from the table, so new cases need no change here; a refused request that still reached
  // the handler would make rec.count() larger.
  std::size_t served = 0;
  for (const auto& c : cases) {
    std::string request = "POST /token HTTP/1.1\r\n" + c.headers + "Content-Length: 2\r\n\r\nhi";
    EXPECT_EQ(raw_exchange(port, request).value_or("<none>"), c.answer) << c.headers;
    if (c.answer == kEcho) ++served;
  }
  EXPECT_EQ(rec.count(), served);
}

TEST(LoopbackListener, ReadsTheHeadAndBodySentApart) {
  Recorder rec;
  auto l = rec.open();
  RawSocket s(l->port());
  std::string request = loopback_request("POST", "/token?x=1", l->port(), R"({"code":"abc"})");
  // Adding 4 steps past the blank line, so the first piece is exactly the head. The 14 body bytes
  // then follow as 5 and 9.
  const auto split = request.find("\r\n\r\n") + 4;
  ASSERT_TRUE(s.send(request.substr(0, split)));
  // The pauses make it likely that the listener reads the pieces separately instead of finding
  // them joined in one buffer.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(s.send(request.substr(split, 5)));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(s.send(request.substr(split + 5)));
  EXPECT_EQ(s.read_to_close().value_or("<none>"), kEcho);
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_EQ(rec.last().body, R"({"code":"abc"})");
  EXPECT_EQ(rec.last().path, "/token");
  EXPECT_EQ(rec.last().target, "/token?x=1");
}

TEST(LoopbackListener, AnIdleConnectionDelaysNobody) {
  Recorder rec;
  auto l = rec.open();
  RawSocket idle(l->port());  // a browser's speculative connection
  ASSERT_TRUE(idle.connected());
  const auto start = std::chrono::steady_clock::now();
  // A listener that served one connection at a time would wait for the idle one here. The 2s
  // timeout ends such a wait, and the 1s bound below fails an answer that comes merely late.
  EXPECT_EQ(raw_exchange(l->port(), loopback_request("GET", "/callback", l->port()), 2s).value_or("<none>"), kEcho);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(LoopbackListener, IdleConnectionsNeitherUseUpNorCrowdOutTheBrowser) {
  // Connections that never send a request (another program's flood, or
  // the browser's own speculative ones) count for nothing, and when too
  // many are open the oldest of them makes room.
  Recorder rec;
  auto l = rec.open();
  std::vector<std::unique_ptr<RawSocket>> idle;
  // Held in the vector so that they stay open together. 300 is well above the 60 answered requests
  // after which another test expects a refusal, so idle connections that counted towards that
  // limit would make the callback fail.
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<RawSocket>(l->port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  EXPECT_EQ(raw_exchange(l->port(), loopback_request("GET", "/callback?code=x", l->port()), 3s).value_or("<none>"),
            kEcho);
  EXPECT_EQ(rec.count(), 1u);
  EXPECT_EQ(idle.front()->read_to_close(3s).value_or("<none>"), "") << "the oldest idle one was let go";
}

TEST(LoopbackListener, CutsOffASlowConnectionWithoutAnAnswer) {
  Recorder rec;
  LoopbackListenerOptions options;
  options.connection_timeout = 200ms;
  auto l = rec.open(options);
  RawSocket slow(l->port());
  // Promises 10 body bytes and sends 3, so the request stays incomplete until the 200ms timeout,
  // and the handler must not see it.
  ASSERT_TRUE(slow.send("POST /token HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l->port()) +
                        "\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_EQ(slow.read_to_close(3s).value_or("<none>"), "");
  EXPECT_EQ(rec.count(), 0u);
}

TEST(LoopbackListener, RefusesRequestsOverTheCap) {
  Recorder rec;
  auto l = rec.open();
  const std::string big(16 * 1024, 'x');
  // The cap is bracketed: a body of 16384 bytes is too large, one of 15360 plus a short head is
  // served. The long GET never ends its head, so it must be refused before a blank line arrives.
  // The twenty-digit length does not fit in 64 bits and counts as malformed, not as large.
  struct Case {
    std::string request;
    std::string_view answer;
  } cases[] = {
      {loopback_request("POST", "/token", l->port(), big), kLoopbackTooLarge},
      {"GET /" + big + " HTTP/1.1\r\n", kLoopbackTooLarge},
      {"POST /token HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l->port()) +
           "\r\nContent-Length: 99999999999999999999\r\n\r\n",
       kLoopbackBadRequest},
      {loopback_request("POST", "/token", l->port(), std::string(15 * 1024, 'y')), kEcho},
  };
  for (const auto& c : cases)
    EXPECT_EQ(raw_exchange(l->port(), c.request).value_or("<none>"), c.answer) << c.request.substr(0, 60);
  EXPECT_EQ(rec.count(), 1u);
}

TEST(LoopbackListener, The61stConnectionIsRefused) {
  Recorder rec;
  auto l = rec.open();
  // Each exchange is answered and closed before the next begins, so the refusal below comes from
  // the number served and not from many being open at once.
  for (int i = 0; i < 60; ++i)
    ASSERT_EQ(raw_exchange(l->port(), loopback_request("GET", "/favicon.ico", l->port())).value_or("<none>"),
              kEcho)
        << i;
  EXPECT_TRUE(refuses(l->port()));
}

TEST(LoopbackListener, EndsWhenTheHandlerFinishesOrItsLifeIsOver) {
  Recorder rec;
  rec.finish_on_post = true;
  auto finished = rec.open();
  EXPECT_EQ(raw_exchange(finished->port(), loopback_request("POST", "/token", finished->port(), "x")).value_or(""),
            kEcho);
  EXPECT_TRUE(refuses(finished->port()));

  LoopbackListenerOptions options;
  options.lifetime = 300ms;
  auto expiring = rec.open(options);
  // Shows that the port was open first, so the refusal after 600ms, twice the lifetime, comes from
  // the expiry.
  EXPECT_TRUE(RawSocket(expiring->port()).connected());
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(refuses(expiring->port()));
  EXPECT_FALSE(expiring->running());
}

TEST(LoopbackListener, StopClosesThePortAndOpenConnections) {
  Recorder rec;
  auto l = rec.open();
  RawSocket waiting(l->port());
  // The head lacks its blank line, so stop() meets a request still being read: the client gets a
  // bare close and the handler is not called.
  ASSERT_TRUE(waiting.send("GET / HTTP/1.1\r\n"));
  l->stop();
  EXPECT_TRUE(refuses(l->port()));
  EXPECT_EQ(waiting.read_to_close(2s).value_or("<none>"), "");
  EXPECT_EQ(rec.count(), 0u);
}

}  // namespace
}  // namespace loopback_listener_test
}  // namespace zem
