// The JSON body reader's refusals and the server's connection bounds: body
// limits from the declared length, the order of limit, guard and body, head
// size and time-outs, the caps on connections and large bodies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"
#include "core/utf8.hpp"

namespace zem::test {
namespace http_bounds_test {
using namespace zem::bridge;
namespace {

using namespace std::chrono_literals;

// A body the reels route accepts with 202, so a test that changes the headers around it knows that
// a refusal comes from those headers.
const std::string kReel = R"({"topic":"a walk","durationSeconds":15,"language":"en"})";

// Builds a valid reel body of exactly total bytes, so it can match a declared Content-Length. The
// fixed start takes 57 bytes and the closing quote and brace 2, so a total of 100 gets 41 letters
// of padding. The total must be at least 59, because the subtraction is unsigned and would wrap
// below that.
std::string padded_reel(std::size_t total) {
  std::string head = R"({"topic":"t","durationSeconds":15,"language":"en","pad":")";
  std::string body = head + std::string(total - head.size() - 2, 'x') + "\"}";
  return body;
}

// Drops each header of that name, in any letter case, before adding the new one, so the request
// carries a single value. The list is taken by value and the caller's own stays as it was. erase
// returns the next element, so neighbours with the same name are not skipped.
HeaderList with_header(HeaderList h, std::string name, std::string value) {
  for (auto it = h.begin(); it != h.end();)
    it = iequals_ascii(it->first, name) ? h.erase(it) : it + 1;
  h.emplace_back(std::move(name), std::move(value));
  return h;
}

// Each test gets a new fixture and so a bridge of its own: a reel queued by one test cannot make
// another's request fail as a second running job. Derived fixtures hand their settings to the
// constructor, since they must be in place before SetUp starts the server.
class HttpBounds : public ::testing::Test {
 protected:
  explicit HttpBounds(JsonMap settings = JsonMap::object()) : app(std::move(settings)) {}
  void SetUp() override { info = app.start(); }
  HeaderList json() { return json_headers(info, info.port); }
  std::optional<HttpReply> post(const std::string& target, const HeaderList& h, const std::string& body) {
    return http_exchange(info.port, http_request_text("POST", target, h, body));
  }

  BridgeApp app;
  BridgeInfo info;
};

// A wrong content type gives 415, text the parser will not take 400, and JSON that does not fit
// the request 422. Nesting 100 arrays is well-formed but still counts as 400, and 70000 is more
// than the 65535 that 16 bits hold. The absent cache and origin headers tell these answers from
// the guard's.
TEST_F(HttpBounds, BodyReaderRefusalsArePlainAndBare) {
  struct Case {
    const char* what;
    std::string content_type;
    std::string body;
    int status;
  } cases[] = {
      {"text content", "text/plain", kReel, 415},
      {"no content type", "", kReel, 415},
      {"not JSON", "application/json", "{\"topic\":", 400},
      {"empty body", "application/json", "", 400},
      {"missing topic", "application/json", R"({"durationSeconds":15,"language":"en"})", 422},
      {"topic not text", "application/json", R"({"topic":5,"durationSeconds":15,"language":"en"})", 422},
      {"duration over 16 bits", "application/json", R"({"topic":"t","durationSeconds":70000,"language":"en"})", 422},
      {"negative duration", "application/json", R"({"topic":"t","durationSeconds":-15,"language":"en"})", 422},
      {"fractional duration", "application/json", R"({"topic":"t","durationSeconds":15.5,"language":"en"})", 422},
      {"null allowCloudVideo", "application/json", R"({"topic":"t","durationSeconds":15,"language":"en","allowCloudVideo":null})", 422},
      {"repeated key", "application/json", R"({"topic":"t","topic":"u","durationSeconds":15,"language":"en"})", 422},
      {"not an object", "application/json", "[]", 422},
      {"too deep", "application/json", std::string(100, '[') + std::string(100, ']'), 400},
  };
  for (const auto& c : cases) {
    HeaderList h = good_headers(info, info.port);
    // An empty string here means that the header is left out, not that it is sent empty.
    if (!c.content_type.empty()) h.emplace_back("Content-Type", c.content_type);
    auto reply = post("/reels", h, c.body);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
    EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8") << c.what;
    EXPECT_FALSE(reply->body.empty()) << c.what;
    EXPECT_FALSE(reply->header("cache-control")) << c.what;
    EXPECT_FALSE(reply->header("access-control-allow-origin")) << c.what;
  }
  // The 202 also shows that no refused body above queued a job, because a second reel is turned
  // down while one is open.
  auto charset = post("/reels", with_header(json(), "Content-Type", "application/json; charset=utf-8"), kReel);
  ASSERT_TRUE(charset);
  EXPECT_EQ(charset->status, 202);
}

TEST_F(HttpBounds, TheGuardRunsBeforeTheBodyIsRead) {
  // 48 characters is the length of a real token, so the value is refused for its content and not
  // for its size.
  HeaderList wrong = with_header(json(), "x-zemra-bridge-token", std::string(48, 'a'));
  // A wrong token with an invalid body: the guard answers, the body is never read.
  auto invalid = post("/reels", wrong, "{not json");
  ASSERT_TRUE(invalid);
  // A 400 here would mean that the body had been parsed before the token was checked.
  EXPECT_EQ(invalid->status, 401);
  EXPECT_EQ(invalid->header("access-control-allow-origin"), kAppOrigin);
  // What the headers alone tell comes first: the content type and the length.
  auto text = post("/reels", with_header(wrong, "Content-Type", "text/plain"), kReel);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->status, 415);
  RawConnection c(info.port);
  ASSERT_TRUE(c.send(http_request_text("POST", "/reels", with_header(wrong, "Content-Length", "19000001"))));
  auto big = c.read_reply();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

// The limits differ by route: 13,000,000 bytes are too many for /posts, while /reels takes that
// size in the next test. With Expect the first reply must be the 413 itself, not a 100 that
// invites the body. The connection has to close, since body bytes sent later could otherwise be
// read as a new request.
TEST_F(HttpBounds, DeclaredLengthsOverTheLimitAreRefusedFromTheHeaders) {
  struct Case {
    std::string target;
    std::string length;
    bool expect_continue;
  } cases[] = {
      {"/posts", "13000000", false}, {"/image", "12599297", false}, {"/reels", "19000001", false},
      {"/pair", "12599297", true},   {"/reels", "19000001", true},
  };
  for (const auto& c : cases) {
    HeaderList h = with_header(json(), "Content-Length", c.length);
    if (c.expect_continue) h.emplace_back("Expect", "100-continue");
    RawConnection conn(info.port);
    ASSERT_TRUE(conn.send(http_request_text("POST", c.target, h)));  // no body sent at all
    auto reply = conn.read_reply(3s);
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->status, 413) << c.target;
    EXPECT_FALSE(reply->header("cache-control"));
    EXPECT_TRUE(conn.closed_by_peer(5s));
  }
}

TEST_F(HttpBounds, LargeBodiesAreReadUpToTheRouteLimit) {
  auto reel = post("/reels", json(), padded_reel(13'000'000));
  ASSERT_TRUE(reel);
  EXPECT_EQ(reel->status, 202) << reel->body;

  // A chunked body has no declared length: the limit applies while reading.
  std::string chunk(1'000'000, 'x');
  std::string text = http_request_text("POST", "/posts", with_header(json(), "Transfer-Encoding", "chunked"));
  RawConnection c(info.port);
  ASSERT_TRUE(c.send(text));
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  bool sent_all = true;
  // 13 chunks of 1,000,000 bytes pass the limit of /posts. A failed send ends the loop without
  // failing the test, as the server may answer and close before all chunks are out. No closing
  // zero chunk is sent, so the 413 must come from the running count.
  for (int i = 0; i < 13 && sent_all; ++i) sent_all = c.send(size_line + chunk + "\r\n");
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
}

// The client holds the body back until the 100 arrives. A server that waited silently for the body
// would leave both sides waiting.
TEST_F(HttpBounds, ExpectContinueWithinTheLimitGetsTheBodyRead) {
  HeaderList h = with_header(json(), "Content-Length", std::to_string(kReel.size()));
  h.emplace_back("Expect", "100-continue");
  RawConnection c(info.port);
  ASSERT_TRUE(c.send(http_request_text("POST", "/reels", h)));
  auto interim = c.read_reply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.send(kReel));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 202);
}

TEST_F(HttpBounds, AnOversizedHeadIsRefusedWith431) {
  HeaderList h = good_headers(info, info.port);
  h.emplace_back("X-Filler", std::string(20'000, 'a'));
  RawConnection c(info.port);
  ASSERT_TRUE(c.send(http_request_text("GET", "/reels/x", h)));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 431);
  EXPECT_TRUE(c.closed_by_peer(5s));
}

// All three requests go out in one send. The middle status differs from its neighbours, so an
// answer to the POST that came too early or too late would show.
TEST_F(HttpBounds, PipelinedRequestsAreAnsweredInOrder) {
  std::string one = http_request_text("GET", "/reels/one", good_headers(info, info.port));
  std::string two = http_request_text("POST", "/health", good_headers(info, info.port));
  RawConnection c(info.port);
  ASSERT_TRUE(c.send(one + two + one));
  for (int expected : {404, 405, 404}) {
    auto reply = c.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, expected);
  }
}

TEST_F(HttpBounds, Http10ClosesUnlessAskedToKeepAlive) {
  RawConnection c(info.port);
  std::string text = http_request_text("GET", "/reels/x", good_headers(info, info.port));
  text.replace(text.find("HTTP/1.1"), 8, "HTTP/1.0");
  ASSERT_TRUE(c.send(text));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_TRUE(c.closed_by_peer(5s));
}

// The idle time-out is longer than the other two on purpose: a wait of over 500 ms then points to
// the 600 ms idle limit and not to a 400 ms one.
class HttpTimeouts : public HttpBounds {
 protected:
  HttpTimeouts()
      : HttpBounds(JsonMap{{"bridge_header_timeout_ms", 400},
                           {"bridge_idle_timeout_ms", 600},
                           {"bridge_body_timeout_ms", 400}}) {}
};

class HttpCaps : public HttpBounds {
 protected:
  HttpCaps() : HttpBounds(JsonMap{{"bridge_max_large_bodies", 1}, {"bridge_max_connections", 4}}) {}
};

// The three connections wait side by side, so the whole wait stays near one time-out instead of
// adding up. The bounds of 350 ms and 5 s leave slack for timers and a loaded machine.
TEST_F(HttpTimeouts, SlowHeadsBodiesAndIdleConnectionsAreClosed) {
  auto t0 = std::chrono::steady_clock::now();
  RawConnection silent(info.port);
  RawConnection slow_head(info.port);
  ASSERT_TRUE(slow_head.send("GET /reels/x HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  RawConnection slow_body(info.port);
  // Five of the 100 declared bytes are sent, so the head is complete and the body time-out is the
  // one that applies.
  ASSERT_TRUE(slow_body.send(http_request_text("POST", "/reels", with_header(json(), "Content-Length", "100")) + "{\"top"));
  EXPECT_TRUE(silent.closed_by_peer(3s));
  EXPECT_TRUE(slow_head.closed_by_peer(3s));
  EXPECT_TRUE(slow_body.closed_by_peer(3s));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 350ms);
  EXPECT_LT(waited, 5s);

  RawConnection kept(info.port);
  ASSERT_TRUE(kept.send(http_request_text("GET", "/reels/x", good_headers(info, info.port))));
  ASSERT_TRUE(kept.read_reply());
  auto t1 = std::chrono::steady_clock::now();
  EXPECT_TRUE(kept.closed_by_peer(3s));
  // The clock starts after the reply was read, slightly later than the server's own, so the bound
  // sits below 600 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - t1, 500ms);
}

// The first request takes the single place for large bodies with one byte sent, so the place goes
// by the declared length and not by what has arrived. The pause lets the server read that head
// before the second request comes.
TEST_F(HttpCaps, OnlyAFewLargeBodiesAreBufferedAtOnce) {
  HeaderList big = with_header(json(), "Content-Length", "2000000");
  RawConnection first(info.port);
  ASSERT_TRUE(first.send(http_request_text("POST", "/reels", big) + "{"));
  std::this_thread::sleep_for(100ms);
  auto second = post("/reels", big, padded_reel(2'000'000));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 503);
  // Without this header a browser would hide the 503 from the page that made the request.
  EXPECT_EQ(second->header("access-control-allow-origin"), kAppOrigin);
  // Small bodies are not held back by a large one.
  auto small = post("/reels", json(), kReel);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 202);
}

// Four silent connections fill the cap of 4, so the fifth can be served just by dropping one. The
// pause gives the server time to take them all in first.
TEST_F(HttpCaps, AtTheCapTheOldestWaitingConnectionMakesRoom) {
  std::vector<RawConnection> idle;
  for (int i = 0; i < 4; ++i) idle.emplace_back(info.port);
  std::this_thread::sleep_for(100ms);
  auto reply = http_exchange(info.port, http_request_text("GET", "/reels/x", good_headers(info, info.port)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_TRUE(idle.front().closed_by_peer(1s)) << "the oldest connection without a request was let go";
}

TEST_F(HttpCaps, ConnectionsBeyondTheCapAreClosedWhenNoneIsWaiting) {
  // Every place holds a request whose body is still coming: nothing to
  // let go, so the newcomer is closed.
  std::vector<RawConnection> busy;
  for (int i = 0; i < 4; ++i) {
    busy.emplace_back(info.port);
    ASSERT_TRUE(busy.back().send(http_request_text("POST", "/reels", with_header(json(), "Content-Length", "100")) + "{"));
  }
  std::this_thread::sleep_for(200ms);
  RawConnection extra(info.port);
  EXPECT_TRUE(extra.closed_by_peer(1s));
  // Dropping the clients frees their places, and the next request shows that the cap counts open
  // connections, not past ones.
  busy.clear();
  std::this_thread::sleep_for(100ms);
  auto reply = http_exchange(info.port, http_request_text("GET", "/reels/x", good_headers(info, info.port)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
}

// The cap of 1024 is well above the 500 slow connections, so they are closed by the head time-out
// and not to make room. Both ends of each connection live in this process, which is why the open
// file limit is raised.
class Slowloris : public HttpBounds {
 protected:
  Slowloris() : HttpBounds(JsonMap{{"bridge_header_timeout_ms", 2000}, {"bridge_max_connections", 1024}}) {
    raise_open_file_limit();
  }
};

// A stand-in for the image engine that takes connections and answers none
// until released: each open one is a route handler of the bridge waiting
// for it (the health route asks the engine).
class HeldEngine {
 public:
  // Port 0 lets the system pick a free port, which getsockname then reads back. The socket listens
  // before the thread starts, so a connection made right after construction waits in the backlog
  // instead of being refused.
  HeldEngine() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 256) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "the engine stand-in cannot listen";
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit lets the thread notice stop_ when no connection comes in. The flag is
        // looked at when poll reports nothing, so connections already pending are taken first.
        if (::poll(&p, 1, 50) <= 0) {
          if (stop_) return;
          continue;
        }
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Checking released_ and storing the connection under one lock leaves no gap: a connection
        // that arrives during release() is answered either there or here, and none stays held.
        std::lock_guard lock(mu_);
        ++seen_;
        if (released_) answer(c);
        else held_.push_back(c);
      }
    });
  }
  // The order matters: held connections are answered, then the thread is stopped and joined, and
  // the listening socket is closed last so that the thread does not poll a closed descriptor.
  ~HeldEngine() {
    release();
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Connections held without an answer, which equals the number of bridge handlers blocked on the
  // engine at this moment.
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  std::size_t seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // May be called again: the list is cleared, so no descriptor is answered or closed twice. There
  // is no way back to holding, and later connections are answered by the thread as they arrive.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    for (int c : held_) answer(c);
    held_.clear();
  }

 private:
  // Takes over the descriptor and closes it, so the caller must not use it afterwards. The request
  // is not read, and the size less one leaves out the string's closing null.
  static void answer(int c) {
    static constexpr char kRefused[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(c, kRefused, sizeof kRefused - 1, MSG_NOSIGNAL);
    ::close(c);
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Guards held_, seen_ and released_, which the accepting thread and the test both use. stop_ is
  // read without the lock and is atomic for that reason.
  std::mutex mu_;
  std::vector<int> held_;
  std::size_t seen_ = 0;
  bool released_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The 60 s probe time-out keeps a handler waiting on the engine for the whole test, so a place is
// freed by release() and not by a handler giving up. The engine is declared before the app and so
// outlives it.
class HandlerBound : public ::testing::Test {
 protected:
  HandlerBound() : app(JsonMap{{"bridge_max_running_handlers", 4}, {"bridge_health_probe_timeout_ms", 60000}}) {}
  void SetUp() override { info = app.start(engine.port()); }
  // Before the bridge stops: its stop waits for handlers held by the engine.
  void TearDown() override { engine.release(); }
  HeldEngine engine;
  BridgeApp app;
  BridgeInfo info;
};

// Of 12 health requests 4 may run and 8 must wait. Each running handler shows up as one connection
// held by the engine, so the engine's count stands for the handlers running at once.
TEST_F(HandlerBound, AFloodOfSlowRequestsWaitsItsTurnInsteadOfTakingAThreadEach) {
  constexpr std::size_t kRequests = 12;
  std::vector<RawConnection> clients;
  for (std::size_t i = 0; i < kRequests; ++i) {
    clients.emplace_back(info.port);
    ASSERT_TRUE(clients.back().send(http_request_text("GET", "/health", good_headers(info, info.port))));
  }
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (engine.waiting() < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(engine.waiting(), 4u) << "the handlers never reached the engine";
  // The others had every chance to start; none did.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine.waiting(), 4u) << "more handlers ran at once than the bridge allows";
  engine.release();
  for (auto& c : clients) {
    auto reply = c.read_reply(20s);
    ASSERT_TRUE(reply) << "a waiting request was never answered";
    // The engine's 503 becomes a normal answer with imageEngineReady false, not an error of the
    // health route.
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(parse_json(reply->body)->at("imageEngineReady"), false);
  }
  // Twelve probes for twelve requests: each waiting request did run its handler in the end, and
  // none shared another's result.
  EXPECT_EQ(engine.seen(), kRequests);
}

class IdleFlood : public HttpBounds {
 protected:
  IdleFlood() { raise_open_file_limit(); }
};

// With 600 connections against a cap of 512, at least 88 must be let go. The requests that follow
// still need a place, so silent connections have to give way to them.
TEST_F(IdleFlood, ConnectionsThatSendNothingNeverLockOutARequest) {
  // More idle connections than the server keeps (512 by default).
  std::vector<RawConnection> idle;
  idle.reserve(600);
  for (int i = 0; i < 600; ++i) {
    idle.emplace_back(info.port);
    ASSERT_TRUE(idle.back().connected()) << i;
  }
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) {
    auto reply = http_exchange(info.port, http_request_text("GET", "/health", good_headers(info, info.port)));
    ASSERT_TRUE(reply) << "request " << i << " got no answer";
    EXPECT_NE(reply->status, 0);
  }
}

// No head here is ever finished, because the empty line that ends it is not sent. The trickle runs
// for about 1 s, less than the 2 s head time-out, so ordinary requests are tried while the slow
// connections are still held.
TEST_F(Slowloris, TricklingHeadsAreCutOffWhileOthersAreServed) {
  constexpr int kSlow = 500;
  std::vector<RawConnection> slow;
  slow.reserve(kSlow);
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(info.port);
    ASSERT_TRUE(slow.back().connected());
    ASSERT_TRUE(slow.back().send("GET /reels/x HTTP/1.1\r\n"));
  }
  auto t0 = std::chrono::steady_clock::now();
  int asked = 0, answered = 0;
  while (std::chrono::steady_clock::now() - t0 < 1000ms) {
    for (auto& s : slow) s.send("X-a: b\r\n");
    ++asked;
    auto reply = http_exchange(info.port, http_request_text("GET", "/reels/x", good_headers(info, info.port)));
    if (reply && reply->status == 404) ++answered;
    std::this_thread::sleep_for(50ms);
  }
  // Without a minimum of rounds the equality below could hold with nothing asked at all.
  EXPECT_GE(asked, 3);
  EXPECT_EQ(answered, asked);
  int closed = 0;
  for (auto& s : slow)
    if (s.closed_by_peer(5s)) ++closed;
  EXPECT_EQ(closed, kSlow);
  // Each wait may take up to 5 s, but all 500 must fit in 7 s from t0, so the connections have to
  // be closed close together and not one after another.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 7s);
}

}  // namespace
}  // namespace http_bounds_test
}  // namespace zem::test
