// The Instagram sign-in callback over raw sockets: its answers byte for
// byte, the code and state it keeps, and the commands as the web view calls
// them.
#include "publishing/instagram_oauth.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/all_commands.hpp"
#include "ipc/dispatcher.hpp"
#include "core/environment.hpp"
#include "support/loopback_http.hpp"
#include "support/raw_loopback.hpp"

namespace zem::publishing {
namespace instagram_oauth_test {
namespace {

// Opens the callback's listener on a real loopback port, sends it hand-built HTTP requests and
// compares whole answers, then runs the later steps against a fake Graph server. Starting with a
// state yields a port; a post to /token with that same state fills the slot that code() reads, and
// another start empties it. The command tests follow the same path through the app's registry, and
// the last tests trade a code for an account. Most checks depend on the ones before them, because
// one callback carries its listener and slot through a whole test.
test::FakeResponse graph_answer(int status, std::string body) {
  test::FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

using test::loopback_request;
using test::raw_exchange;

// Neither answer carries a Content-Length, so its end is marked by the connection closing.
constexpr std::string_view kCodeAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ok\":true}";
// A missing code and a wrong state get this same answer, so a test that must know whether
// something was kept has to look at code() as well.
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";

// The extra text is appended straight after a finished header line, so it must hold whole lines,
// each with its own \r\n. An exchange that fails becomes "<no answer>", which matches no expected
// answer and shows up readably in the failure.
std::string post_token(std::uint16_t port, std::string_view body, std::string_view extra = {}) {
  std::string headers = "Content-Type: application/json\r\n";
  headers += extra;
  return raw_exchange(port, loopback_request("POST", "/token", port, body, headers)).value_or("<no answer>");
}

// True when a new connection cannot be made at all, so it shows that the listener is gone and not
// merely that a request was turned down.
bool refuses(std::uint16_t port) { return !test::RawSocket(port).connected(); }

// Twenty characters, above the minimum of 16 that start() demands. The JSON bodies below spell it
// out again, so changing it here means changing them too.
constexpr char kState[] = "b1c2d3e4f5a6b7c8d9e0";

// Uses EXPECT because ASSERT needs a function that returns void; after a failed start the test
// goes on with port 0.
std::uint16_t start(InstagramOAuthCallback& callback, std::string state = kState) {
  auto port = callback.start(std::move(state), {});
  EXPECT_TRUE(port.ok());
  return port.ok() ? *port : 0;
}

TEST(InstagramOAuthCallback, AnswersWithItsExactBytes) {
  InstagramOAuthCallback callback;
  auto port = start(callback);
  // The expected length and body come from the page itself, so rewording the page keeps this test
  // valid while a changed header breaks it.
  const auto page = instagram_connect_page();
  const std::string page_answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                  std::to_string(page.size()) + "\r\n\r\n" + std::string(page);
  EXPECT_EQ(raw_exchange(port, loopback_request("OPTIONS", "/token", port)).value_or(""),
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Methods: POST,GET,OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\n\r\n");
  // The redirect itself gets the page; the code reaches the slot only
  // through the page's post.
  EXPECT_EQ(raw_exchange(port, loopback_request("GET", "/instagram/callback?code=abc", port)).value_or(""), page_answer);
  // The path decides, not the method: a POST elsewhere than /token gets the page and leaves the
  // slot empty.
  EXPECT_EQ(raw_exchange(port, loopback_request("POST", "/other", port, "x")).value_or(""), page_answer);
  EXPECT_EQ(callback.code(), std::nullopt);
  // The first body has no state and the second no code; both are refused and the listener stays
  // open for the good post below.
  EXPECT_EQ(post_token(port, R"({"code": "spaced"})"), kBadRequest);
  EXPECT_EQ(post_token(port, R"({"state":"s"})"), kBadRequest);
  EXPECT_EQ(callback.code(), std::nullopt);
  EXPECT_EQ(post_token(port, R"({"code":"AQ\u00e9x\\y","state":"b1c2d3e4f5a6b7c8d9e0"})"), kCodeAnswer);
  ASSERT_TRUE(callback.code());
  EXPECT_EQ(callback.code()->code, R"(AQ\u00e9x\\y)");  // as written, escapes kept
  EXPECT_EQ(callback.code()->state, kState);
  // Writing the kept text as JSON escapes its backslashes once more: the three in the slot become
  // six here.
  EXPECT_EQ(to_json_text(callback.code()->to_json()), R"({"code":"AQ\\u00e9x\\\\y","state":"b1c2d3e4f5a6b7c8d9e0"})");
  // The accepted code ends the listener, whereas the refusals above did not.
  EXPECT_TRUE(refuses(port));
}

TEST(InstagramOAuthCallback, OnlyTheStateOfThisConnectFillsTheSlot) {
  // Any page can post a code; one with another state (or none) would tie
  // someone else's login to this account, and must not end the wait.
  InstagramOAuthCallback callback;
  auto port = start(callback);
  // No state, an empty one, one of equal length that differs in its last character, and the right
  // one with a character added. The last two would pass a comparison that stopped early or looked
  // only at the start.
  for (const char* body : {R"({"code":"foreign"})", R"({"code":"foreign","state":""})",
                           R"({"code":"foreign","state":"b1c2d3e4f5a6b7c8d9e1"})",
                           R"({"code":"foreign","state":"b1c2d3e4f5a6b7c8d9e0x"})"})
    EXPECT_EQ(post_token(port, body), kBadRequest) << body;
  EXPECT_EQ(callback.code(), std::nullopt);
  // The same port still answers after four refusals, so a wrong post cannot use up the wait.
  EXPECT_EQ(post_token(port, R"({"code":"mine","state":"b1c2d3e4f5a6b7c8d9e0"})"), kCodeAnswer);
  EXPECT_EQ(callback.code()->code, "mine");
}

TEST(InstagramOAuthCallback, AShortStateIsRefusedAtStart) {
  InstagramOAuthCallback callback;
  // Lengths 0, 4 and 15; the last is one short of the limit.
  for (const char* state : {"", "st-9", "123456789012345"}) {
    auto started = callback.start(state, {});
    ASSERT_FALSE(started.ok()) << state;
    EXPECT_EQ(started.message(), "OAuth state must be at least 16 characters");
  }
}

TEST(InstagramOAuthCallback, AcceptsABodyThatArrivesLate) {
  InstagramOAuthCallback callback;
  auto port = start(callback);
  test::RawSocket s(port);
  const std::string request = loopback_request("POST", "/token", port, R"({"code":"late","state":"b1c2d3e4f5a6b7c8d9e0"})");
  // The 4 steps over \r\n\r\n, so the first send ends exactly with the blank line and the body is
  // left for the second.
  const auto head_end = request.find("\r\n\r\n") + 4;
  ASSERT_TRUE(s.send(request.substr(0, head_end)));
  // The pause lets the listener meet complete headers with no body yet; it has to wait for the
  // rest and not judge an empty body.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(s.send(request.substr(head_end)));
  EXPECT_EQ(s.read_to_close().value_or(""), kCodeAnswer);
  ASSERT_TRUE(callback.code());
  EXPECT_EQ(callback.code()->code, "late");
}

TEST(InstagramOAuthCallback, RefusesOtherOriginsAndHosts) {
  InstagramOAuthCallback callback;
  auto port = start(callback);
  const std::string p = std::to_string(port);
  // Code and state are both right here, so the foreign Origin alone earns the 403.
  EXPECT_EQ(post_token(port, R"({"code":"evil","state":"b1c2d3e4f5a6b7c8d9e0"})", "Origin: https://attacker.example\r\n"),
            "HTTP/1.1 403 Forbidden\r\n\r\n");
  const std::string evil = R"({"code":"evil","state":"b1c2d3e4f5a6b7c8d9e0"})";
  // Written out by hand to set a foreign Host, as a browser would send if that name resolved to
  // 127.0.0.1. There is no Origin header, so the Origin check cannot be what refuses it.
  std::string rebound = "POST /token HTTP/1.1\r\nHost: attacker.example:" + p + "\r\nContent-Length: " +
                        std::to_string(evil.size()) + "\r\n\r\n" + evil;
  EXPECT_EQ(raw_exchange(port, rebound).value_or(""), "HTTP/1.1 403 Forbidden\r\n\r\n");
  EXPECT_EQ(callback.code(), std::nullopt);
  // The listener's own origin, port included, is accepted, and the two 403 answers before it have
  // not ended the wait.
  EXPECT_EQ(post_token(port, R"({"code":"mine","state":"b1c2d3e4f5a6b7c8d9e0"})", "Origin: http://127.0.0.1:" + p + "\r\n"),
            kCodeAnswer);
  EXPECT_EQ(callback.code()->code, "mine");
}

TEST(InstagramOAuthCallback, ANewStartEmptiesTheSlotAndClosesTheOldPort) {
  InstagramOAuthCallback callback;
  auto first = start(callback);
  EXPECT_EQ(post_token(first, R"({"code":"one","state":"b1c2d3e4f5a6b7c8d9e0"})"), kCodeAnswer);
  // The first listener had already ended with its code, so this start shows the slot being
  // emptied. The second is still waiting when the third starts, which is what shows an open port
  // being closed.
  auto second = start(callback);
  EXPECT_EQ(callback.code(), std::nullopt);
  auto third = start(callback, "f0e9d8c7b6a5f4e3d2c1");
  EXPECT_TRUE(refuses(second));
  EXPECT_EQ(post_token(third, R"({"code":"three","state":"b1c2d3e4f5a6b7c8d9e0"})"), kBadRequest)
      << "the state of an earlier connect";
  EXPECT_EQ(post_token(third, R"({"code":"three","state":"f0e9d8c7b6a5f4e3d2c1"})"), kCodeAnswer);
  EXPECT_EQ(callback.code()->code, "three");
}

// The two commands through the app's registry.
ipc::Reply call(const std::shared_ptr<ipc::AppHandle>& app, const std::string& name, Json args = Json::object()) {
  const ipc::CatalogueEntry* entry = ipc::find_command(name);
  EXPECT_NE(entry, nullptr) << name;
  ipc::Reply reply;
  ipc::CommandCall c;
  c.name = name;
  c.payload = std::move(args);
  c.app = app;
  // The channel writes into this function's local reply, so a command called this way must answer
  // before run_entry returns.
  c.answer = ipc::AnswerChannel([&](ipc::Reply r) { reply = std::move(r); }, name);
  ipc::run_entry(*entry, app::all_commands().handler(*entry), c);
  return reply;
}

TEST(InstagramOAuthCommands, PollKeepsTheCodeUntilTheNextStart) {
  // All calls share one app, since the listener opened by one command and the slot read by the
  // other must outlive a single call.
  auto app = std::make_shared<ipc::AppHandle>(
      std::make_shared<Runtime>(), nullptr,
      std::make_shared<const Settings>(Settings::from(JsonMap::object(), fixed_env({}))), Folders{});
  EXPECT_FALSE(call(app, "start_instagram_oauth_server").ok) << "the state is required";
  auto started = call(app, "start_instagram_oauth_server", {{"state", kState}});
  ASSERT_TRUE(started.ok) << started.json;
  // The start command answers with the bare port number as its JSON, so it parses directly as an
  // integer.
  auto port = static_cast<std::uint16_t>(std::stoi(started.json));
  EXPECT_EQ(call(app, "poll_instagram_oauth_code").json, "null");
  EXPECT_EQ(post_token(port, R"({"code":"c0de","state":"b1c2d3e4f5a6b7c8d9e0"})"), kCodeAnswer);
  // Polling twice shows that reading does not use the code up.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call(app, "poll_instagram_oauth_code").json, R"({"code":"c0de","state":"b1c2d3e4f5a6b7c8d9e0"})");
  ASSERT_TRUE(call(app, "start_instagram_oauth_server", {{"state", kState}}).ok);
  EXPECT_EQ(call(app, "poll_instagram_oauth_code").json, "null");
}

// The code traded with the user's own Meta app (typed, else from
// settings), made long-lived, and the Instagram account of one of the
// user's Pages read with it; each refusal says what Meta answered.
TEST(InstagramConnect, TradesTheCodeAndFindsTheLinkedAccount) {
  std::mutex mu;
  std::vector<std::string> targets;
  // The first Page has no linked account, so the lookup has to pass over it and reach the second.
  std::string pages = R"({"data":[{"name":"No IG"},{"name":"Cedar","instagram_business_account":{"id":"1784","username":"cedar"}}]})";
  test::LoopbackHttpServer fake([&](const test::FakeRequest& r) {
    std::lock_guard lock(mu);
    targets.push_back(r.target);
    // The order of these branches matters: the third prefix also matches the requests meant for
    // the first two, and would refuse them if it came earlier.
    if (r.target.starts_with("/v23.0/oauth/access_token?grant_type=fb_exchange_token"))
      return graph_answer(200, R"({"access_token":"long"})");
    // The secret s&c must arrive as s%26c; a raw ampersand would split the parameter and fall
    // through to the refusal.
    if (r.target.starts_with("/v23.0/oauth/access_token?client_id=42&client_secret=s%26c"))
      return graph_answer(200, R"({"access_token":"short"})");
    if (r.target.starts_with("/v23.0/oauth/access_token"))
      return graph_answer(400, R"({"error":{"message":"Error validating client secret."}})");
    // Pages are given only for the long-lived token; asking with the short one ends in the 404.
    if (r.target.starts_with("/v23.0/me/accounts?") && r.target.ends_with("access_token=long")) return graph_answer(200, pages);
    return graph_answer(404, "{}");
  });
  auto settings = Settings::from(JsonMap{{"instagram_app_id", "42"},
                                         {"instagram_app_secret", "s&c"},
                                         {"instagram_oauth_token_url", fake.url("/v23.0/oauth/access_token")},
                                         {"instagram_graph_base", fake.url("/v23.0")}},
                                 fixed_env({}));
  auto account = exchange_instagram_code(settings, "abc", "http://localhost:5/callback", "", "");
  ASSERT_TRUE(account.ok()) << account.message();
  EXPECT_EQ(account->access_token, "long");
  EXPECT_EQ(account->ig_user_id, "1784");
  EXPECT_EQ(account->ig_username, "cedar");
  EXPECT_EQ(account->page_name, "Cedar");
  EXPECT_EQ(targets[0], "/v23.0/oauth/access_token?client_id=42&client_secret=s%26c&redirect_uri=http%3A%2F%2Flocalhost%3A5%2Fcallback&code=abc");

  // Values typed in the form win over the settings.
  auto typed = exchange_instagram_code(settings, "abc", "r", "7", "typed-secret");
  // App ID 7 matches neither token branch, so the fake refuses it, and that refusal proves the
  // typed values were sent instead of 42.
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.message(), "Meta's code exchange failed (HTTP 400): Error validating client secret.");

  // The handler holds pages by reference, so this changes what the next exchange is told.
  pages = R"({"data":[{"name":"No IG"}]})";
  auto none = exchange_instagram_code(settings, "abc", "r", "", "");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.message().starts_with("None of the Facebook Pages you allowed has an Instagram professional account linked.")) << none.message();
}

TEST(InstagramConnect, NeedsTheAppAndDefaultsToMeta) {
  auto empty = Settings::from(JsonMap::object(), fixed_env({}));
  auto r = exchange_instagram_code(empty, "c", "r", "", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "App ID and App Secret are required.");
  auto where = InstagramConnectSettings::from(empty);
  EXPECT_EQ(where.dialog_url, "https://www.facebook.com/v23.0/dialog/oauth");
  EXPECT_EQ(where.token_url, "https://graph.facebook.com/v23.0/oauth/access_token");
  EXPECT_EQ(where.graph_base, "https://graph.facebook.com/v23.0");
  EXPECT_FALSE(where.app_secret_set);
  // The secret is reported only as set or not, and the token address is left out of this JSON.
  EXPECT_EQ(where.to_json().dump(), R"({"appId":"","appSecretSet":false,"dialogUrl":"https://www.facebook.com/v23.0/dialog/oauth","graphBase":"https://graph.facebook.com/v23.0"})");
  // App ID and secret are given in the call below, so the plain http address is the only thing
  // left to refuse.
  auto plain = Settings::from(JsonMap{{"instagram_oauth_token_url", "http://graph.example/token"}}, fixed_env({}));
  auto refused = exchange_instagram_code(plain, "c", "r", "1", "2");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "The setting instagram_oauth_token_url must be an https address.");
}

}  // namespace
}  // namespace instagram_oauth_test
}  // namespace zem::publishing
