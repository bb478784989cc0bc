// The guards (origin, Host, token), the bridge's response headers, the
// preflight and the router's own answers, sent over raw sockets.
#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"
#include "core/utf8.hpp"

namespace zem::test {
namespace request_checks_test {
using namespace zem::bridge;
namespace {

// Each test starts its own bridge, sends hand-built requests to its port and checks the status,
// body and headers that come back. Most guard tests begin with a header set that passes and change
// one header, so a refusal can be put down to that header. They ask for a job that was never made:
// 404 means the request got as far as the route, 401 that a guard stopped it. The router's own
// answers carry no cache-control header, which tells its 404 from the route's.
std::string to_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class RequestChecks : public ::testing::Test {
 protected:
  // The port and token in info belong to this one bridge, and gtest builds a new fixture for each
  // test, so nothing carries over between tests.
  void SetUp() override { info = app.start(); }

  // The result is empty when no reply was obtained, so tests assert on it before reading a field.
  std::optional<HttpReply> get(const std::string& target, const HeaderList& headers) {
    return http_exchange(info.port, http_request_text("GET", target, headers));
  }
  // Removes every header called name, then appends one with the new value; an empty value only
  // removes. An empty base stands for the good headers of this bridge.
  HeaderList with(std::string name, std::string value, HeaderList base = {}) {
    if (base.empty()) base = good_headers(info, info.port);
    // The loop header has no increment because erase already returns the next element; stepping
    // again would skip a header.
    for (auto it = base.begin(); it != base.end();)
      it = iequals_ascii(it->first, name) ? base.erase(it) : it + 1;
    // The name is moved from only here, once the loop has finished comparing against it.
    if (!value.empty()) base.emplace_back(std::move(name), std::move(value));
    return base;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(info.port); }

  BridgeApp app;
  BridgeInfo info;
};

struct GuardCase {
  const char* what;
  std::string header;
  std::string value;  // empty: header left out
  int status;         // 404 means the guard passed (no such job)
};

TEST_F(RequestChecks, OriginHostAndTokenDecideBetween401AndTheRoute) {
  const std::string token = info.token;
  std::string last_off = token;
  // A final '0' becomes '1' and anything else becomes '0', so the token always differs in one
  // character and keeps its length.
  last_off.back() = last_off.back() == '0' ? '1' : '0';
  std::vector<GuardCase> cases = {
      {"allowed app origin", "Origin", kAppOrigin, 404},
      {"allowed site origin", "Origin", kSiteOrigin, 404},
      {"no origin", "Origin", "", 401},
      {"null origin", "Origin", "null", 401},
      {"trailing slash", "Origin", std::string(kAppOrigin) + "/", 401},
      {"letter case", "Origin", "https://App.Corvanta.test", 401},
      {"look-alike suffix", "Origin", std::string(kAppOrigin) + ".evil.test", 401},
      {"look-alike prefix", "Origin", "https://evil" + std::string(kAppOrigin + 8), 401},
      {"plain http", "Origin", "http://app.corvanta.test", 401},
      {"host by name", "Host", "localhost:" + std::to_string(info.port), 401},
      {"host without port", "Host", "127.0.0.1", 401},
      {"port with leading zero", "Host", "127.0.0.1:0" + std::to_string(info.port), 401},
      {"no host", "Host", "", 401},
      {"token last character off", "x-zemra-bridge-token", last_off, 401},
      {"token of 47", "x-zemra-bridge-token", token.substr(0, 47), 401},
      {"token of 49", "x-zemra-bridge-token", token + "0", 401},
      {"token in capitals", "x-zemra-bridge-token", to_upper(token), 401},
      {"token with non-ASCII byte", "x-zemra-bridge-token", token.substr(0, 46) + "\xc3\xa9", 401},
      {"no token", "x-zemra-bridge-token", "", 401},
  };
  for (const auto& c : cases) {
    auto reply = get("/reels/0123456789abcdef0123456789abcdef", with(c.header, c.value));
    ASSERT_TRUE(reply) << c.what;
    // A refusal and an unknown job look the same apart from the status: both have an empty body
    // and no-store.
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->body, "") << c.what;
    EXPECT_EQ(reply->header("cache-control"), "no-store") << c.what;
  }
}

// A browser hides a reply without access-control-allow-origin from the page's script, so an
// allowed page needs the header on a 401 too, or it could not read the status.
TEST_F(RequestChecks, RefusalsOfAnAllowedOriginCarryTheCorsHeaders) {
  auto allowed = get("/health", with("x-zemra-bridge-token", "wrong"));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 401);
  EXPECT_EQ(allowed->header("access-control-allow-origin"), kAppOrigin);
  EXPECT_EQ(allowed->header("vary"), "Origin");
  EXPECT_EQ(allowed->header("cache-control"), "no-store");

  // The token is good here and only the origin is foreign; the refusal then names no origin at
  // all.
  auto other = get("/health", with("Origin", "https://elsewhere.test"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 401);
  EXPECT_FALSE(other->header("access-control-allow-origin"));
  EXPECT_FALSE(other->header("vary"));
  EXPECT_EQ(other->header("cache-control"), "no-store");
}

// The second Host is the bridge's own address and port, yet the answer is 400 and not 401: the
// repetition is refused, not the value.
TEST_F(RequestChecks, TwoHostHeadersAreRefused) {
  HeaderList headers = good_headers(info, info.port);
  headers.emplace_back("Host", host());
  auto reply = get("/reels/abc", headers);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
}

// A 404 shows that the request passed the guard, so the foreign second Origin was not considered.
TEST_F(RequestChecks, TheFirstOfTwoOriginsCounts) {
  HeaderList headers = good_headers(info, info.port);
  headers.emplace_back("Origin", "https://elsewhere.test");
  auto reply = get("/reels/abc", headers);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
}

TEST_F(RequestChecks, PreflightAnswersAllowedOriginsOnly) {
  struct Case {
    const char* what;
    std::string target;
    std::string origin;
    int status;
  } cases[] = {
      {"file route of any id", "/reels/anything/file", kAppOrigin, 204},
      {"pairing", "/pair", kSiteOrigin, 204},
      {"other origin", "/reels", "https://elsewhere.test", 403},
      {"no origin", "/health", "", 403},
      {"unknown path", "/nowhere", kAppOrigin, 404},
  };
  for (const auto& c : cases) {
    // No token is sent, as a browser does not put custom header values in a preflight. The Host
    // has no port and would not pass the guard of a normal request, but the preflight answers 204
    // all the same.
    HeaderList headers = {{"Host", "localhost"}, {"Access-Control-Request-Method", "POST"}};
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    auto reply = http_exchange(info.port, http_request_text("OPTIONS", c.target, headers));
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->body, "") << c.what;
    if (c.status == 204) {
      // The reply repeats the origin that asked, not a wildcard, which is why Vary has to go with
      // it.
      EXPECT_EQ(reply->header("access-control-allow-origin"), c.origin) << c.what;
      EXPECT_EQ(reply->header("vary"), "Origin");
      EXPECT_EQ(reply->header("cache-control"), "no-store");
      EXPECT_EQ(reply->header("access-control-allow-methods"), "GET, POST, OPTIONS");
      EXPECT_EQ(reply->header("access-control-allow-headers"), "content-type, x-zemra-bridge-token");
      EXPECT_EQ(reply->header("access-control-allow-private-network"), "true");
      EXPECT_FALSE(reply->header("access-control-max-age"));
      EXPECT_FALSE(reply->header("access-control-allow-credentials"));
    } else {
      // Unlike the 401 of a guarded route, a refused preflight carries neither CORS nor cache
      // headers.
      EXPECT_FALSE(reply->header("access-control-allow-origin")) << c.what;
      EXPECT_FALSE(reply->header("cache-control")) << c.what;
    }
  }
}

// The requests carry good headers, so only path and method decide. A known path with the wrong
// method gives 405; an empty id, an extra segment or a trailing slash matches no path and gives
// 404.
TEST_F(RequestChecks, TheRouterAnswersUnknownPathsAndMethodsBare) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"POST", "/health", 405}, {"GET", "/reels", 405},        {"DELETE", "/reels/x", 405},
      {"GET", "/nowhere", 404}, {"GET", "/health/", 404},      {"GET", "/reels//file", 404},
      {"GET", "/reels/a/b", 404}, {"GET", "/reels/x/file/y", 404},
  };
  for (const auto& c : cases) {
    auto reply = http_exchange(info.port, http_request_text(c.method, c.target, good_headers(info, info.port)));
    ASSERT_TRUE(reply) << c.method << " " << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply->body, "");
    EXPECT_FALSE(reply->header("cache-control")) << c.method << " " << c.target;
    EXPECT_FALSE(reply->header("access-control-allow-origin"));
  }
}

TEST_F(RequestChecks, PairingChecksOriginAndHostWithoutAToken) {
  // The Host is right and no token is sent, so the 403 falls on the origin; a missing token on the
  // other routes would give 401.
  HeaderList headers = {{"Host", host()}, {"Origin", "https://elsewhere.test"},
                        {"Content-Type", "application/json"}};
  auto reply = http_exchange(info.port, http_request_text("POST", "/pair", headers, "{}"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(reply->header("cache-control"), "no-store");
  EXPECT_FALSE(reply->header("access-control-allow-origin"));
}

TEST_F(RequestChecks, AQueryStringDoesNotChangeTheRoute) {
  auto reply = get("/reels/abc?x=1", good_headers(info, info.port));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  // Route and router both answer 404, so the status alone proves nothing; no-store shows that the
  // route was reached despite the query.
  EXPECT_EQ(reply->header("cache-control"), "no-store");
}

}  // namespace
}  // namespace request_checks_test
}  // namespace zem::test
