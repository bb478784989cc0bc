// Browser pairing against a stand-in account service on loopback: the
// account check's answers, the pairing route, the desktop's decision and
// revoke commands, and the trusted-browser file across bridge starts.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"
#include "bridge/creative_reel_jobs.hpp"
#include "bridge/pairing.hpp"
#include "core/environment.hpp"
#include "core/settings.hpp"
#include "support/loopback_http.hpp"

namespace zem::test {
namespace pairing_test {
using namespace zem::bridge;
using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;

FakeResponse answer(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Tokens the stand-in service knows, and the accounts behind them.
FakeResponse account_answer(const FakeRequest& req) {
  const std::string auth = req.header("Authorization");
  if (req.target != "/api/me") return answer(404, "");
  if (auth == "Bearer tok-alice") return answer(200, R"({"id":"alice","name":"A"})");
  // Bob's ID is a JSON number, so the tests see his account as the text 1042.
  if (auth == "Bearer tok-bob") return answer(200, R"({"id":1042})");
  return answer(401, R"({"error":"no"})");
}

// Sixty-four copies make the length valid; the result is a usable secret only when c is a hex
// digit.
std::string secret(char c) { return std::string(64, c); }

// A missing file reads as an empty string, which differs from the "[]" of an emptied store.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AccountCheck, EachAnswerOfTheServiceHasItsMessage) {
  // Atomic because the server's handler reads it while this thread sets it.
  std::atomic<int> delay_ms{0};
  LoopbackHttpServer server([&](const FakeRequest& req) -> FakeResponse {
    const std::string auth = req.header("Authorization");
    if (auth == "Bearer slow") std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    if (auth == "Bearer number") return answer(200, R"({"id":1042})");
    if (auth == "Bearer text") return answer(200, R"({"id":"1042","email":"x"})");
    if (auth == "Bearer empty-id") return answer(200, R"({"id":""})");
    if (auth == "Bearer null-id") return answer(200, R"({"id":null})");
    if (auth == "Bearer bool-id") return answer(200, R"({"id":true})");
    if (auth == "Bearer array") return answer(200, R"([{"id":"1"}])");
    if (auth == "Bearer no-id") return answer(200, R"({"user":"1"})");
    if (auth == "Bearer broken") return answer(200, R"({"id":)");
    if (auth == "Bearer rejected") return answer(403, R"({"id":"1"})");
    // The pad alone is 262,144 bytes, so the whole body is over the limit. The at-limit answer is
    // filled with spaces to exactly 262,144 bytes and must still be accepted.
    if (auth == "Bearer huge") return answer(200, R"({"id":"big","pad":")" + std::string(262'144, 'x') + "\"}");
    if (auth == "Bearer at-limit") {
      std::string body = R"({"id":"edge"})";
      return answer(200, body + std::string(262'144 - body.size(), ' '));
    }
    if (auth == "Bearer hang-up") {
      FakeResponse r;
      r.close_without_answer = true;
      return r;
    }
    if (auth == "Bearer slow") return answer(200, R"({"id":"late"})");
    return answer(500, "");
  });
  AccountCheck check;
  check.base_url = "http://127.0.0.1:" + std::to_string(server.port());
  check.timeout = 800ms;  // room for a loaded machine; the slow answer comes far later
  delay_ms = 1500;

  struct Case {
    std::string token;
    bool ok;
    std::string want;
  } cases[] = {
      {"number", true, "1042"},
      {"text", true, "1042"},
      {"at-limit", true, "edge"},
      {"empty-id", false, "Account response has no ID"},
      {"null-id", false, "Account response has no ID"},
      {"bool-id", false, "Account response has no ID"},
      {"array", false, "Account response has no ID"},
      {"no-id", false, "Account response has no ID"},
      {"broken", false, "Invalid account response"},
      {"rejected", false, "Zemora session expired or rejected"},
      {"huge", false, "Account verification response too large"},
      {"hang-up", false, "Account verification request failed"},
      {"slow", false, "Account verification timed out"},
      {"", false, "Sign in to Zemora first"},
      {std::string(4'097, 't'), false, "Sign in to Zemora first"},
  };
  for (const auto& c : cases) {
    auto got = verify_account_token(check, c.token);
    ASSERT_EQ(bool(got), c.ok) << c.token.substr(0, 16) << ": " << (got ? *got : got.message());
    EXPECT_EQ(got ? *got : got.message(), c.want) << c.token.substr(0, 16);
  }
  // The two refused lengths never reached the service.
  const int served = server.requests_served();
  EXPECT_FALSE(verify_account_token(check, ""));
  EXPECT_EQ(server.requests_served(), served);

  AccountCheck nobody;
  nobody.base_url = "http://127.0.0.1:" + std::to_string(unused_port());
  EXPECT_EQ(verify_account_token(nobody, "number").message(),
            "Account verification could not connect to Zemora");
}

// No address is built in, and the token never travels unencrypted off this
// machine: both are refused before any request.
TEST(AccountCheck, NoAddressOrAnUnencryptedRemoteOneSendsNothing) {
  EXPECT_EQ(AccountCheck::from(Settings::from(JsonMap::object(), fixed_env({}))).base_url, "");
  // The trailing slash goes, so a path such as /api/me can be added to the base.
  EXPECT_EQ(AccountCheck::from(Settings::from(JsonMap{{"account_service_base", "https://accounts.example/"}}, fixed_env({}))).base_url,
            "https://accounts.example");
  struct Case {
    std::string base;
    std::string want;
  } cases[] = {
      {"", kNoAccountServerForBridge},
      {"http://accounts.example", kAccountServerNotSecure},
      {"ftp://accounts.example", kAccountServerNotSecure},
  };
  for (const auto& c : cases) {
    AccountCheck check;
    check.base_url = c.base;
    EXPECT_EQ(verify_account_token(check, "token").message(), c.want) << c.base;
  }
}

TEST(BrowserSecret, OnlySixtyFourHexDigitsOfEitherCaseAndTheHashKeepsTheCase) {
  // Fixed digests: the trusted-browser file stores these hashes, so with another hash function
  // known browsers would no longer match their entries.
  EXPECT_EQ(browser_secret_hash(secret('a')),
            "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
  EXPECT_EQ(browser_secret_hash(""), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
  EXPECT_NE(browser_secret_hash(secret('A')), browser_secret_hash(secret('a')));
  // Adding the character '\0' gives 64 characters with a NUL at the end, so that case is refused
  // for its content and not for its length.
  struct Case {
    std::string secret;
    bool valid;
  } cases[] = {
      {secret('a'), true},          {secret('F'), true},
      {std::string(63, 'a'), false}, {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false}, {std::string(63, 'a') + " ", false},
      {std::string(63, 'a') + '\0', false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_browser_secret(c.secret), c.valid) << c.secret.size();
}

// A running bridge whose account checks go to the stand-in service, with a
// clock the test moves.
class Pairing : public ::testing::Test {
 protected:
  // The service is declared before the app because its port goes into the app's settings.
  Pairing()
      : service(account_answer),
        app(JsonMap{{"account_service_base", "http://127.0.0.1:" + std::to_string(service.port())}}) {}

  void SetUp() override {
    // Replaced before the start, so that request ages follow the test: base plus offset seconds.
    // Setting offset to 180 moves the bridge three minutes on without waiting.
    app.state().pairing->now = [this] { return base + std::chrono::seconds(offset.load()); };
    info = app.start();
  }

  // No bridge token here: a browser that is pairing does not have one yet.
  HeaderList pair_headers() const {
    return {{"Host", "127.0.0.1:" + std::to_string(info.port)},
            {"Origin", kAppOrigin},
            {"Content-Type", "application/json"}};
  }
  // With no reply the failure is recorded and an empty reply is returned, so callers can go on.
  HttpReply pair(const std::string& token, const std::string& browser_secret) {
    Json body = Json::object();
    body["accountToken"] = token;
    body["browserSecret"] = browser_secret;
    auto reply = http_exchange(info.port, http_request_text("POST", "/pair", pair_headers(), to_json_text(body)));
    EXPECT_TRUE(reply);
    return reply ? *reply : HttpReply{};
  }
  // Pairs and expects to be told to wait. Returns an empty string when the reply has no request
  // ID, for instance because the browser is already approved and gets the token instead.
  std::string pending_id(const std::string& token, const std::string& browser_secret) {
    HttpReply r = pair(token, browser_secret);
    EXPECT_EQ(r.status, 200) << r.body;
    auto body = parse_json(r.body);
    if (!body || !body->contains("requestId")) return "";
    EXPECT_EQ(body->at("status"), "pending");
    return body->at("requestId").get<std::string>();
  }
  // Goes through the command the desktop calls, so the token is checked against the account
  // service as well.
  CommandAnswer decide(const std::string& id, const std::string& token, bool approve) {
    return app.invoke("creative_pair_decide", {{"requestId", id}, {"desktopToken", token}, {"approve", approve}});
  }
  std::size_t pairing_events() {
    std::size_t n = 0;
    for (const auto& [name, payload] : app.events().events())
      if (name == "corvanta:work-available" && payload == "pairing") ++n;
    return n;
  }
  fs::path trusted_file() { return app.app().folders().local / kTrustedFileName; }

  LoopbackHttpServer service;
  BridgeApp app;
  BridgeInfo info;
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  // Atomic: the bridge reads it through the clock while the test moves it.
  std::atomic<int> offset{0};
};

// Approval takes two steps: the desktop's decision stores the browser, and the browser gets the
// token only when it asks again. Asking twice before the decision gives the same ID, but sends the
// desktop an event each time.
TEST_F(Pairing, AnApprovedBrowserGetsTheTokenAndIsStoredPrivately) {
  const std::string id = pending_id("tok-alice", secret('a'));
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(pending_id("tok-alice", secret('a')), id) << "a waiting browser keeps its request";
  EXPECT_EQ(pairing_events(), 2u) << "one event per pending answer";

  CommandAnswer waiting = app.invoke("creative_pair_pending", {{"desktopToken", "tok-alice"}});
  ASSERT_TRUE(waiting.ok) << waiting.error();
  EXPECT_EQ(to_json_text(waiting.value), R"({"requestId":")" + id + R"(","accountId":"alice"})");

  CommandAnswer approved = decide(id, "tok-alice", true);
  ASSERT_TRUE(approved.ok) << approved.error();
  EXPECT_TRUE(approved.value.is_null());
  // The file holds the hash and not the secret, and the text is compared exactly.
  EXPECT_EQ(read_text(trusted_file()),
            R"([{"account_id":"alice","secret_hash":")" + browser_secret_hash(secret('a')) + R"("}])");
  struct stat st {};
  ASSERT_EQ(::stat(trusted_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  HttpReply r = pair("tok-alice", secret('a'));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"approved","token":")" + info.token + "\"}");
  EXPECT_EQ(r.header("cache-control"), "no-store") << "the bridge's headers are on the answer";
  // The same secret in upper case is another browser.
  EXPECT_EQ(parse_json(pair("tok-alice", secret('A')).body)->at("status"), "pending");
  // Nothing undecided for alice is left after her decision, only the new one.
  CommandAnswer next = app.invoke("creative_pair_pending", {{"desktopToken", "tok-alice"}});
  ASSERT_TRUE(next.value.is_object());
  // The request now waiting is the one the upper-case secret made.
  EXPECT_NE(next.value["requestId"], id);
}

// The first case has a bad token and a bad secret and gets 401, so the account is checked before
// the secret. A body without browserSecret gets 422. None of them may reach the pending list or
// send an event.
TEST_F(Pairing, RefusalsComeInOrderAndAddNoRequest) {
  struct Case {
    std::string token, secret;
    int status;
    std::string body;
  } cases[] = {
      {"tok-nobody", std::string(63, 'a'), 401, R"({"error":"Zemora session expired or rejected"})"},
      {"", secret('a'), 401, R"({"error":"Sign in to Zemora first"})"},
      {"tok-alice", std::string(63, 'a'), 400, R"({"error":"Invalid browser secret"})"},
      {"tok-alice", std::string(65, 'a'), 400, R"({"error":"Invalid browser secret"})"},
      {"tok-alice", std::string(63, 'a') + "g", 400, R"({"error":"Invalid browser secret"})"},
      {"tok-alice", std::string(63, 'a') + " ", 400, R"({"error":"Invalid browser secret"})"},
  };
  for (const auto& c : cases) {
    HttpReply r = pair(c.token, c.secret);
    EXPECT_EQ(r.status, c.status) << c.token << " " << c.secret.size();
    EXPECT_EQ(r.body, c.body) << c.token << " " << c.secret.size();
  }
  auto missing = http_exchange(info.port, http_request_text("POST", "/pair", pair_headers(), R"({"accountToken":"x"})"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 422);
  EXPECT_EQ(pairing_events(), 0u);
  CommandAnswer none = app.invoke("creative_pair_pending", {{"desktopToken", ""}});
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_TRUE(none.value.is_null()) << "no request waits, so no account check is made";
}

// A request lives 180 s and holds one of five places. The first is made at 0 and four more at 60.
// At 180 only the first has expired, the others being 120 s old, so exactly one new request fits
// and the next is refused.
TEST_F(Pairing, AtMostFivePendingPerAccountUntilTheOldestExpires) {
  std::set<std::string> ids;
  ids.insert(pending_id("tok-alice", secret('0')));
  offset = 60;
  // A std::string, because looping over the bare literal would also visit its closing NUL.
  for (char c : std::string("1234")) ids.insert(pending_id("tok-alice", secret(c)));
  EXPECT_EQ(ids.size(), 5u);
  HttpReply sixth = pair("tok-alice", secret('5'));
  EXPECT_EQ(sixth.status, 400);
  EXPECT_EQ(sixth.body, R"({"error":"Too many pairing requests"})");
  // Another account's browser is not held back by alice's requests.
  EXPECT_FALSE(pending_id("tok-bob", secret('b')).empty());
  offset = 180;
  EXPECT_FALSE(pending_id("tok-alice", secret('5')).empty());
  EXPECT_EQ(pair("tok-alice", secret('6')).status, 400) << "the new one took the only freed place";
}

// The declined request stays on record for its 180 s, so the browser cannot simply ask again: it
// is still refused at 179 and gets a new ID at 180.
TEST_F(Pairing, ADeclinedBrowserIsRefusedUntilItsRequestExpires) {
  const std::string id = pending_id("tok-alice", secret('d'));
  ASSERT_TRUE(decide(id, "tok-alice", false).ok);
  EXPECT_EQ(pair("tok-alice", secret('d')).body, R"({"error":"Pairing was declined on this PC"})");
  EXPECT_EQ(decide(id, "tok-alice", true).error(), "Pairing request expired") << "a decision is final";
  offset = 179;
  EXPECT_EQ(pair("tok-alice", secret('d')).status, 400);
  offset = 180;
  const std::string again = pending_id("tok-alice", secret('d'));
  EXPECT_NE(again, id);
  EXPECT_FALSE(again.empty());
}

// While a request waits, even an empty token is checked and refused; once it has expired, nothing
// waits and the same call returns null. Being signed in to another account, or to none, must not
// decide bob's request.
TEST_F(Pairing, TheDesktopDecidesOnlyForItsOwnAccountAndOnlyWhileLive) {
  const std::string id = pending_id("tok-bob", secret('b'));
  EXPECT_EQ(app.invoke("creative_pair_pending", {{"desktopToken", ""}}).error(), "Sign in to Zemora first");
  EXPECT_EQ(app.invoke("creative_pair_pending", {{"desktopToken", "tok-alice"}}).error(),
            "Corvanta and Zemora are signed in to different Zemora accounts");
  EXPECT_EQ(app.invoke("creative_pair_pending", {{"desktopToken", "tok-bob"}}).value["accountId"], "1042");
  EXPECT_EQ(decide(id, "tok-alice", true).error(), "Signed-in account does not match the browser account");
  EXPECT_EQ(decide(id, "tok-nobody", true).error(), "Zemora session expired or rejected");
  EXPECT_EQ(decide("f00d", "tok-bob", true).error(), "Pairing request expired");
  // The text "yes" is not a boolean, and the error has to name the argument.
  CommandAnswer typed = app.invoke("creative_pair_decide", {{"requestId", id}, {"desktopToken", "tok-bob"}, {"approve", "yes"}});
  EXPECT_FALSE(typed.ok);
  EXPECT_NE(typed.error().find("approve"), std::string::npos) << typed.error();
  offset = 180;
  EXPECT_EQ(decide(id, "tok-bob", true).error(), "Pairing request expired");
  EXPECT_TRUE(app.invoke("creative_pair_pending", {{"desktopToken", ""}}).value.is_null());
  EXPECT_FALSE(fs::exists(trusted_file()));
}

// The 21st browser is refused, the file stays byte for byte the same, and the request is left
// waiting rather than used up.
TEST_F(Pairing, TwentyTrustedBrowsersAreTheMost) {
  for (int i = 0; i < 20; ++i) {
    // An account has five places and a request lives 180 s, so the clock moves on at i = 0, 5, 10
    // and 15; the test does not count on an approval freeing its place.
    if (i % 5 == 0) offset += 180;  // room for five more requests
    // Two hex digits after 62 letters make 64 characters: i = 10 ends in 0a.
    const std::string id = pending_id("tok-alice", std::string(62, 'c') + fmt::format("{:02x}", i));
    ASSERT_TRUE(decide(id, "tok-alice", true).ok) << i;
  }
  const std::string before = read_text(trusted_file());
  offset += 180;
  const std::string id = pending_id("tok-alice", secret('e'));
  EXPECT_EQ(decide(id, "tok-alice", true).error(), "Too many trusted browsers; revoke old connections first");
  EXPECT_EQ(read_text(trusted_file()), before);
  EXPECT_EQ(app.invoke("creative_pair_pending", {{"desktopToken", "tok-alice"}}).value["requestId"], id)
      << "the refused request still waits";
  EXPECT_EQ(parse_json(before)->size(), 20u);
}

// Approval does not tie the bridge to an account; the first answer that hands out the token does.
// Alice is approved before bob, but bob fetches the token first, so she gets 409 although she is
// trusted. A stop and start ends the tie.
TEST_F(Pairing, TheFirstApprovedAccountOwnsTheRunUntilARestart) {
  ASSERT_TRUE(decide(pending_id("tok-alice", secret('a')), "tok-alice", true).ok);
  ASSERT_TRUE(decide(pending_id("tok-bob", secret('b')), "tok-bob", true).ok);
  EXPECT_EQ(pair("tok-bob", secret('b')).status, 200) << "bob is approved first and binds the run";
  HttpReply alice = pair("tok-alice", secret('a'));
  EXPECT_EQ(alice.status, 409);
  EXPECT_EQ(alice.body, R"({"error":"Another account is connected. Stop and restart the PC connection."})");

  ASSERT_TRUE(app.invoke("creative_bridge_stop").ok);
  // Takes the new run's port and token, which the following calls read from info.
  info = app.start();
  HttpReply again = pair("tok-alice", secret('a'));
  EXPECT_EQ(again.status, 200) << "trusted browsers come back from the file: " << again.body;
  EXPECT_EQ(parse_json(again.body)->at("token"), info.token);
}

// Revoking clears the file and memory, drops waiting requests, stops the server and cancels queued
// reels. The file has to be written first: when that fails, none of the rest may happen.
TEST_F(Pairing, RevokeForgetsEveryBrowserStopsTheBridgeAndEndsQueuedReels) {
  ASSERT_TRUE(decide(pending_id("tok-alice", secret('a')), "tok-alice", true).ok);
  // Left undecided, so the revoke has a waiting request to drop.
  pending_id("tok-bob", secret('b'));
  auto reel = http_exchange(info.port, http_request_text("POST", "/reels", json_headers(info, info.port),
                                                         R"({"topic":"t","durationSeconds":15,"language":"en"})"));
  ASSERT_TRUE(reel && reel->status == 202);
  const std::string reel_id = parse_json(reel->body)->at("id").get<std::string>();

  // A store that cannot be written changes nothing.
  fs::remove_all(app.app().folders().local);
  CommandAnswer failed = app.invoke("creative_pair_revoke");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(is_trusted_browser(*app.state().pairing, "alice", browser_secret_hash(secret('a'))));
  EXPECT_TRUE(app.invoke("creative_bridge_info").value.is_object());

  fs::create_directories(app.app().folders().local);
  CommandAnswer revoked = app.invoke("creative_pair_revoke");
  ASSERT_TRUE(revoked.ok) << revoked.error();
  EXPECT_EQ(read_text(trusted_file()), "[]");
  EXPECT_TRUE(app.invoke("creative_bridge_info").value.is_null());
  EXPECT_FALSE(has_waiting_pairing(*app.state().pairing));
  EXPECT_FALSE(http_exchange(info.port, http_request_text("GET", "/health", good_headers(info, info.port))))
      << "the server stopped";
  std::lock_guard lock(app.state().reels->mu);
  ASSERT_EQ(app.state().reels->jobs.size(), 1u);
  EXPECT_EQ(app.state().reels->jobs[0].status.id, reel_id);
  // The job stays in the list as cancelled instead of being removed.
  EXPECT_EQ(app.state().reels->jobs[0].status.state, ReelState::kCancelled);
  EXPECT_EQ(app.state().reels->jobs[0].status.message, "Connection closed.");
}

// The cap is one check. The first request sits at the account service while the second arrives,
// and the second must get 503 instead of waiting for a place. The order is set by `arrived` and
// `release`, both guarded by mu, and not by sleeps.
TEST_F(Pairing, TooManyAccountChecksAtOnceAreTurnedAway) {
  // Holds one account check at the service until the test lets it go.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, arrived = false;
  LoopbackHttpServer slow([&](const FakeRequest&) -> FakeResponse {
    std::unique_lock lock(mu);
    arrived = true;
    cv.notify_all();
    // Waiting lets go of mu, so the test can set release; the 10 s bound keeps a failed test from
    // hanging here.
    cv.wait_for(lock, 10s, [&] { return release; });
    return answer(200, R"({"id":"alice"})");
  });
  BridgeApp capped(JsonMap{{"account_service_base", slow.url("")}, {"bridge_max_pair_checks", 1}});
  BridgeInfo ci = capped.start();
  HeaderList h = {{"Host", "127.0.0.1:" + std::to_string(ci.port)}, {"Origin", kAppOrigin},
                  {"Content-Type", "application/json"}};
  const std::string body = R"({"accountToken":"t","browserSecret":")" + secret('a') + "\"}";
  std::optional<HttpReply> first;
  std::thread t([&] { first = http_exchange(ci.port, http_request_text("POST", "/pair", h, body)); });
  {
    std::unique_lock lock(mu);
    // Until the first check has arrived, the second request could take the only place.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return arrived; }));
  }
  // Must finish before release is set, or the place might be free again.
  auto second = http_exchange(ci.port, http_request_text("POST", "/pair", h, body));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The thread writes `first`, so it may be read only after this join.
  t.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 503);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
}

// No file is a normal first start, but an empty one is an error. Spacing, key order and extra keys
// do not matter; a missing or non-text field, or broken JSON, refuses the start.
TEST(TrustedBrowserFile, ReadAtEveryStart) {
  struct Case {
    std::optional<std::string> file;
    bool starts;
    std::size_t entries;
  } cases[] = {
      {std::nullopt, true, 0},
      {"[]", true, 0},
      {" [ {\"secret_hash\" : \"h\", \"extra\": 1, \"account_id\":\"a\"} ]\n", true, 1},
      {"{}", false, 0},
      {"[{\"account_id\":\"a\"}]", false, 0},
      {"[{\"account_id\":1,\"secret_hash\":\"h\"}]", false, 0},
      {"[{\"account_id\":\"a\",\"secret_hash\":\"h\"}", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    BridgeApp app;
    fs::create_directories(app.app().folders().local);
    if (c.file) {
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the bridge starts.
      std::ofstream(app.app().folders().local / kTrustedFileName, std::ios::binary) << *c.file;
    }
    auto started = start_bridge(app.handle(), app.state(), 7860);
    EXPECT_EQ(bool(started), c.starts) << c.file.value_or("(none)");
    if (!started) {
      EXPECT_EQ(started.message(), "Trusted browser records could not be read");
      EXPECT_FALSE(app.state().pairing->trusted_file) << "a failed start leaves the store as it was";
      continue;
    }
    std::lock_guard lock(app.state().pairing->trusted_mu);
    EXPECT_EQ(app.state().pairing->trusted.size(), c.entries) << c.file.value_or("(none)");
  }
}

}  // namespace
}  // namespace pairing_test
}  // namespace zem::test
