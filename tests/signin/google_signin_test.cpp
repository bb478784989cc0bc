// Google sign-in: the listener's answers byte for byte over raw sockets, the
// commands as the web view calls them, and the token exchange against a fake
// token endpoint.
#include "signin/google_signin.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/all_commands.hpp"
#include "companion/recording_window_host.hpp"
#include "ipc/dispatcher.hpp"
#include "signin/google_page.hpp"
#include "support/loopback_http.hpp"
#include "support/raw_loopback.hpp"

namespace zem::signin {
namespace google_signin_test {
namespace {

using namespace std::chrono_literals;
using test::loopback_request;
using test::raw_exchange;

// The JSON bodies in the tests spell this value out, so a change here has to be made there as
// well. It must keep at least 16 characters or start() refuses it.
constexpr char kState[] = "k3j5h2g8f9d0s1a7q6w4e";

// Returns the whole answer with status line, headers and body, so callers can compare exact bytes
// or cut off the first 15 characters for the status. A failed exchange yields a text that matches
// no expected answer and is easy to spot in the failure output.
std::string post(std::uint16_t port, std::string_view path, std::string_view body) {
  return raw_exchange(port, loopback_request("POST", path, port, body, "Content-Type: application/json\r\n"))
      .value_or("<no answer>");
}

// Opens a fresh connection, because an ended sign-in shows itself by its port no longer accepting
// any.
bool refuses(std::uint16_t port) { return !test::RawSocket(port).connected(); }

// A sign-in that is already listening, with a count of the codes it reported. The count is atomic
// because the callback runs while the test thread is blocked in an exchange. The port stays 0 if
// the start failed.
struct Listener {
  GoogleSignIn sign_in;
  std::atomic<int> codes{0};
  std::uint16_t port = 0;
  explicit Listener(std::string state = kState) {
    auto started = sign_in.start(std::move(state), {}, [this] { ++codes; });
    EXPECT_TRUE(started.ok());
    if (started.ok()) port = *started;
  }
};

TEST(GoogleListener, AnswersWithItsExactBytes) {
  Listener l;
  const auto page = google_sign_in_page();
  const std::string page_answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
      "\r\n\r\n" + std::string(page);
  EXPECT_EQ(raw_exchange(l.port, loopback_request("OPTIONS", "/token", l.port)).value_or(""),
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Methods: POST,GET,OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\n\r\n");
  // Fetching the page hands nothing over, even with a code in the query: the code counts only when
  // it is posted to /token. Other paths, such as the icon a browser asks for by itself, get the
  // same page.
  EXPECT_EQ(raw_exchange(l.port, loopback_request("GET", "/callback?code=4%2Fabc&state=x", l.port)).value_or(""),
            page_answer);
  EXPECT_EQ(raw_exchange(l.port, loopback_request("GET", "/favicon.ico", l.port)).value_or(""), page_answer);
  // This is valid JSON with the right state, but the blank after the colon makes the listener miss
  // the code. The page must therefore post its JSON without blanks.
  EXPECT_EQ(post(l.port, "/token", R"({"code": "spaced","state":"k3j5h2g8f9d0s1a7q6w4e"})"),
            "HTTP/1.1 400 Bad Request\r\n\r\n");
  EXPECT_EQ(post(l.port, "/token", R"({"code":"4/0Ab\"cut","state":"k3j5h2g8f9d0s1a7q6w4e"})"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ok\":true}");
  EXPECT_EQ(l.sign_in.code(), "4/0Ab\\");  // taken as written, cut at the quote
  // Reading leaves the code in its slot, so a second poll gets the same answer.
  EXPECT_EQ(l.sign_in.code(), "4/0Ab\\");
  // Checked right after the exchange, so the callback must have run by the time the client has its
  // whole answer.
  EXPECT_EQ(l.codes.load(), 1);
  // An accepted code closes the port. That is why the failure below needs a listener of its own.
  EXPECT_TRUE(refuses(l.port));

  Listener failed;
  // Unlike the answer to /token, this one carries a Content-Length; {"ok":true} is 11 bytes long.
  // The two forms are pinned separately.
  EXPECT_EQ(post(failed.port, "/failed", R"({"error":"access_denied","state":"k3j5h2g8f9d0s1a7q6w4e"})"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
  EXPECT_EQ(failed.sign_in.error(), "access_denied");
  EXPECT_EQ(failed.sign_in.code(), std::nullopt);
  EXPECT_EQ(failed.codes.load(), 0);
}

TEST(GoogleListener, AWrongStateKeepsItWaiting) {
  Listener l;
  // The state must match as a whole: one changed character, a missing last character, an empty
  // value and no value at all are refused alike. The last body has the right state but no code,
  // which is refused too.
  const char* refused[] = {
      R"({"code":"c1","state":"k3j5h2g8f9d0s1a7q6w4f"})",  // one character off
      R"({"code":"c1","state":"k3j5h2g8f9d0s1a7q6w4"})",   // a prefix
      R"({"code":"c1","state":""})",
      R"({"code":"c1"})",
      R"({"state":"k3j5h2g8f9d0s1a7q6w4e"})",
  };
  for (const char* body : refused) EXPECT_EQ(post(l.port, "/token", body), "HTTP/1.1 400 Bad Request\r\n\r\n") << body;
  EXPECT_EQ(l.sign_in.code(), std::nullopt);
  EXPECT_EQ(l.codes.load(), 0);
  // After five refusals the same listener still takes the right answer, so a wrong post costs the
  // user nothing.
  EXPECT_EQ(post(l.port, "/token", R"({"code":"good","state":"k3j5h2g8f9d0s1a7q6w4e"})").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(l.sign_in.code(), "good");
}

TEST(GoogleListener, AShortStateIsRefusedAtStart) {
  GoogleSignIn sign_in;
  // The longest of these has 15 characters, one below the limit; the 16 characters further down
  // are the shortest state accepted.
  for (const char* state : {"", "abc", "123456789012345"}) {
    auto started = sign_in.start(state, {}, {});
    ASSERT_FALSE(started.ok()) << state;
    EXPECT_EQ(started.message(), "OAuth state must be at least 16 characters");
  }
  EXPECT_TRUE(sign_in.start("1234567890123456", {}, {}).ok());
}

TEST(GoogleListener, AFailureNeedsTheStateOfThisSignIn) {
  // Any page can post to the listener; only the sign-in's own page knows
  // its state. A failure without it would end the real sign-in.
  Listener l;
  const char* refused[] = {
      "",
      R"({"error":"access_denied"})",
      R"({"error":"access_denied","state":""})",
      R"({"error":"access_denied","state":"k3j5h2g8f9d0s1a7q6w4f"})",
  };
  for (const char* body : refused) EXPECT_EQ(post(l.port, "/failed", body), "HTTP/1.1 400 Bad Request\r\n\r\n") << body;
  EXPECT_EQ(l.sign_in.error(), std::nullopt);
  // A code can only be taken while the port is open, so this proves that the refused failures did
  // not end the wait.
  EXPECT_EQ(post(l.port, "/token", R"({"code":"still-waiting","state":"k3j5h2g8f9d0s1a7q6w4e"})").substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(l.sign_in.code(), "still-waiting");
}

TEST(GoogleListener, AFailureWithoutAnErrorIsAnUnknownError) {
  Listener l;
  EXPECT_EQ(post(l.port, "/failed", R"({"state":"k3j5h2g8f9d0s1a7q6w4e"})").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(l.sign_in.error(), "unknown_error");
  EXPECT_TRUE(refuses(l.port));
}

TEST(GoogleListener, AForeignOriginCannotEndTheSignIn) {
  Listener l;
  const std::string foreign = "Origin: https://evil.example\r\nContent-Type: application/json\r\n";
  // The body has no state either, which alone would earn a 400. The 403 shows that the origin is
  // judged first.
  EXPECT_EQ(raw_exchange(l.port, loopback_request("POST", "/failed", l.port, R"({"error":"x"})", foreign)).value_or(""),
            "HTTP/1.1 403 Forbidden\r\n\r\n");
  EXPECT_EQ(l.sign_in.error(), std::nullopt);
  // The listener's own page is served from localhost on this port, so its posts carry exactly this
  // origin and must pass.
  const std::string own = "Origin: http://localhost:" + std::to_string(l.port) + "\r\n";
  EXPECT_EQ(raw_exchange(l.port, loopback_request("POST", "/token", l.port,
                                                  R"({"code":"c","state":"k3j5h2g8f9d0s1a7q6w4e"})", own))
                .value_or("")
                .substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(l.sign_in.code(), "c");
}

TEST(GoogleListener, ANewStartClosesTheOldPortAndClearsTheSlots) {
  GoogleSignIn sign_in;
  auto first = sign_in.start(kState, {}, {});
  ASSERT_TRUE(first.ok());
  // The first sign-in ends with an error, so there is something in the slot for the second start
  // to clear.
  EXPECT_EQ(post(*first, "/failed", R"({"error":"e","state":"k3j5h2g8f9d0s1a7q6w4e"})").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(sign_in.error(), "e");
  auto second = sign_in.start(kState, {}, {});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(sign_in.error(), std::nullopt);
  // The second sign-in is still waiting here, so this start has to close a live port. The new
  // state is the old one plus a letter, which makes the old state a mere prefix that the new
  // listener must refuse.
  auto third = sign_in.start(std::string(kState) + "x", {}, {});
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(refuses(*second));
  EXPECT_EQ(post(*third, "/token", R"({"code":"c","state":"k3j5h2g8f9d0s1a7q6w4e"})"),
            "HTTP/1.1 400 Bad Request\r\n\r\n");
}

TEST(GoogleListener, EndsWhenTheWaitIsOver) {
  GoogleSignIn sign_in;
  LoopbackListenerOptions options;
  options.lifetime = 200ms;
  auto port = sign_in.start(kState, options, {});
  ASSERT_TRUE(port.ok());
  // The lifetime is 200 ms; the other 300 ms are slack for the listener to notice and close its
  // port.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(refuses(*port));
}

// The commands through the app's registry: a code brings the main window
// forward and tells the pages; without a main window nothing is touched.
class GoogleCommands : public ::testing::Test {
 protected:
  // Keeps each broadcast as one string, name and payload parted by a blank, so a test can compare
  // the whole list at once. Events aimed at a single window are dropped, so these tests say
  // nothing about them. The lock is there because a code arrives on another thread than the
  // test's.
  struct Events final : ipc::EventSink {
    std::mutex mu;
    std::vector<std::string> sent;
    void emit(std::string_view event, const Json& payload) override {
      std::lock_guard lock(mu);
      sent.push_back(std::string(event) + " " + to_json_text(payload));
    }
    void emit_to(std::string_view, std::string_view, const Json&) override {}
  };

  void SetUp() override { make_app(JsonMap::object()); }
  // Builds the app around the given settings and an empty environment, so that variables of the
  // machine running the tests cannot change a setting. The event sink is shared with the fixture,
  // which is how the tests see what was sent.
  void make_app(JsonMap settings) {
    app_ = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), events_,
                                            std::make_shared<const Settings>(Settings::from(std::move(settings), fixed_env({}))),
                                            Folders{});
  }
  // Looks the command up in the catalogue and runs its registered handler, as a call from the web
  // view would. The answer is written into a local by reference, so this suits only commands that
  // answer before run_entry returns.
  ipc::Reply call(const std::string& name, const std::string& json = "{}") {
    const ipc::CatalogueEntry* entry = ipc::find_command(name);
    EXPECT_NE(entry, nullptr) << name;
    ipc::Reply reply;
    ipc::CommandCall c;
    c.name = name;
    c.payload = parse_json(json).value();
    c.app = app_;
    c.answer = ipc::AnswerChannel([&](ipc::Reply r) { reply = std::move(r); }, name);
    ipc::run_entry(*entry, app::all_commands().handler(*entry), c);
    return reply;
  }
  std::uint16_t start() {
    auto r = call("start_google_oauth_server", std::string(R"({"state":")") + kState + "\"}");
    EXPECT_TRUE(r.ok) << r.json;
    // The command answers with the bare port number, whose JSON text is just its digits.
    return static_cast<std::uint16_t>(std::stoi(r.json));
  }

  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<ipc::AppHandle> app_;
};

TEST_F(GoogleCommands, ACodeBringsTheMainWindowForward) {
  auto host = std::make_shared<test::RecordingHost>();
  // The host counts as having a main window once this entry exists, and it must be in place before
  // the code arrives, since that is when the window is looked up.
  host->windows["main"] = {};
  app_->services().provide<platform::WindowHost>(host);
  // An unset client id is an empty JSON string, whereas an empty slot below is null.
  EXPECT_EQ(call("get_google_desktop_client_id").json, R"("")");
  auto port = start();
  EXPECT_EQ(call("poll_google_oauth_token").json, "null");
  EXPECT_EQ(post(port, "/token", R"({"code":"4/abc","state":"k3j5h2g8f9d0s1a7q6w4e"})").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(call("poll_google_oauth_token").json, R"("4/abc")");
  EXPECT_EQ(call("poll_google_oauth_token").json, R"("4/abc")");
  EXPECT_EQ(call("poll_google_oauth_error").json, "null");
  // Comparing the whole list fixes the order and also shows that the window was brought forward
  // once only.
  EXPECT_EQ(host->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  // The event carries no code, only null; the pages fetch the code by polling.
  EXPECT_EQ(events_->sent, std::vector<std::string>{"zemra:auth-success null"});

  // A new start clears the code; an error touches no window.
  host->calls.clear();
  port = start();
  EXPECT_EQ(call("poll_google_oauth_token").json, "null");
  EXPECT_EQ(post(port, "/failed", R"({"error":"access_denied","state":"k3j5h2g8f9d0s1a7q6w4e"})").substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(call("poll_google_oauth_error").json, R"("access_denied")");
  EXPECT_TRUE(host->calls.empty());
  // Still the single event from the first code: a failed sign-in is learned by polling and is not
  // broadcast.
  EXPECT_EQ(events_->sent.size(), 1u);
}

// No window host is provided here. The code is stored all the same, so polling works; only the
// steps that follow it are left out.
TEST_F(GoogleCommands, WithoutAMainWindowNoEventIsSent) {
  auto port = start();
  EXPECT_EQ(post(port, "/token", R"({"code":"c","state":"k3j5h2g8f9d0s1a7q6w4e"})").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(call("poll_google_oauth_token").json, R"("c")");
  EXPECT_TRUE(events_->sent.empty());
}

// The token endpoint: a fake that records the form and answers as told.
struct FakeTokenEndpoint {
  std::mutex mu;
  std::vector<test::FakeRequest> seen;
  test::FakeResponse answer;
  // Declared last because the handler uses the members above: they exist before the first request
  // can come in, and the server is destroyed before them.
  test::LoopbackHttpServer server{[this](const test::FakeRequest& r) {
    std::lock_guard lock(mu);
    seen.push_back(r);
    return answer;
  }};
  GoogleOAuthConfig config() {
    GoogleOAuthConfig c;
    c.client_id = "desk-client.apps";
    // The ampersand would split the form field if it were sent as it stands, so the tests can see
    // whether values are encoded.
    c.client_secret = "s3cr&t";
    c.token_endpoint = server.url("/token");
    return c;
  }
};

TEST(GoogleTokenExchange, SendsTheFormInOrderAndReadsTheAnswer) {
  FakeTokenEndpoint fake;
  fake.answer.status = 200;
  fake.answer.body = R"({"access_token":"at","id_token":"eyJ.id.tok"})";
  auto token = exchange_google_code(fake.config(), "4/0A b", "http://localhost:4711/callback", std::nullopt);
  ASSERT_TRUE(token.ok()) << token.message();
  EXPECT_EQ(*token, "eyJ.id.tok");
  ASSERT_EQ(fake.seen.size(), 1u);
  EXPECT_EQ(fake.seen[0].method, "POST");
  EXPECT_EQ(fake.seen[0].target, "/token");
  EXPECT_EQ(fake.seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The order of the fields is part of the check. The slash in "4/0A b" becomes %2F, the blank %20
  // and not a plus sign, and the ampersand in the secret %26.
  EXPECT_EQ(fake.seen[0].body,
            "client_id=desk-client.apps&client_secret=s3cr%26t&code=4%2F0A%20b&grant_type=authorization_code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A4711%2Fcallback");

  // With a verifier the form gains one last field. The body above shows that without one the field
  // is left out and not sent empty.
  auto with_pkce = exchange_google_code(fake.config(), "c", "http://localhost:1/callback", "verifier-123");
  ASSERT_TRUE(with_pkce.ok());
  EXPECT_EQ(fake.seen[1].body,
            "client_id=desk-client.apps&client_secret=s3cr%26t&code=c&grant_type=authorization_code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A1%2Fcallback&code_verifier=verifier-123");
}

TEST(GoogleTokenExchange, ReportsEachFailureWithItsText) {
  // The text in the body decides, not the status: a 200 without a usable id_token fails as well.
  // error_description wins over error when both are there, and a number for id_token or an array
  // around everything counts as no token.
  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {400, R"({"error":"invalid_grant"})", "No id_token: invalid_grant"},
      {400, R"({"error":"invalid_grant","error_description":"Bad Request"})", "No id_token: Bad Request"},
      {200, R"({"access_token":"at"})", "No id_token: unknown error"},
      {200, R"({"id_token":42})", "No id_token: unknown error"},
      {200, R"(["id_token"])", "No id_token: unknown error"},
      {502, "<html>Bad Gateway</html>", "Token parse failed: "},
  };
  FakeTokenEndpoint fake;
  for (const auto& c : cases) {
    fake.answer.status = c.status;
    fake.answer.body = c.body;
    auto token = exchange_google_code(fake.config(), "c", "http://localhost:1/callback", std::nullopt);
    ASSERT_FALSE(token.ok()) << c.body;
    // Only the start is compared, because "Token parse failed: " is followed by details that the
    // test leaves open.
    EXPECT_EQ(token.message().substr(0, c.message.size()), c.message) << c.body;
  }
}

TEST(GoogleTokenExchange, RefusesWhatItCannotSendSafely) {
  GoogleOAuthConfig c;
  c.client_id = "id";
  c.token_endpoint = "http://127.0.0.1:1/token";  // nothing listens on port 1
  auto refused = exchange_google_code(c, "c", "r", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Token exchange failed: Couldn't connect to server");

  // The client secret goes only where the address plainly says: https, or
  // plain http to this machine; user information in front of a host hides
  // the host that is really asked.
  test::LoopbackHttpServer fake([](const test::FakeRequest&) { return test::FakeResponse{200, {}, R"({"id_token":"t"})"}; });
  // The real port goes into several refused addresses, so a request sent by mistake would reach
  // the fake and be counted.
  const std::string port = std::to_string(fake.port());
  c.client_secret = "the-client-secret";
  for (const std::string& endpoint : std::vector<std::string>{"http://accounts.example/token", "http://localhost:1@127.0.0.1:" + port + "/token",
                               "http://127.0.0.1:" + port + "@accounts.example/token",
                               "https://user:pw@accounts.example/token", "http://localhost.accounts.example/token",
                               "http://127.0.0.1.accounts.example/token", "https:///token", "ftp://127.0.0.1/token",
                               "http://127.0.0.1:" + port + "\\@accounts.example/token"}) {
    c.token_endpoint = endpoint;
    EXPECT_EQ(exchange_google_code(c, "c", "r", std::nullopt).message(),
              "Token exchange failed: the token endpoint must be an https address")
        << endpoint;
  }
  // The message alone would not prove that nothing was sent first; the count does.
  EXPECT_EQ(fake.requests_served(), 0) << "the secret went to a refused endpoint";
  // The same secret may go to this machine over plain http under either of its two usual names.
  for (const std::string& endpoint : {"http://127.0.0.1:" + port + "/token", "http://localhost:" + port + "/token"}) {
    c.token_endpoint = endpoint;
    EXPECT_EQ(exchange_google_code(c, "c", "r", std::nullopt).value_or(""), "t") << endpoint;
  }
  c.token_endpoint.reset();
  EXPECT_EQ(exchange_google_code(c, "c", "r", std::nullopt).message(),
            "Token exchange failed: the setting google_token_endpoint is not set");
  // The endpoint is unset as well by now, so this also shows that the client id is checked first.
  c.client_id.clear();
  EXPECT_EQ(exchange_google_code(c, "c", "r", std::nullopt).message(),
            "Token exchange failed: the setting google_desktop_client_id is not set");
}

TEST(GoogleTokenExchange, GivesUpAfterItsTimeLimit) {
  std::atomic<bool> released{false};
  test::LoopbackHttpServer stalled([&](const test::FakeRequest&) {
    // The handler stalls until the test releases it. The ten-second bound keeps the server from
    // hanging if the release never comes.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!released.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    test::FakeResponse late;
    late.body = R"({"id_token":"late"})";
    return late;
  });
  GoogleOAuthConfig c;
  c.client_id = "id";
  c.token_endpoint = stalled.url("/token");
  c.exchange_timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  auto token = exchange_google_code(c, "c", "r", std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  // Comes before the asserts because a failed ASSERT leaves the function at once, and the handler
  // would then still be waiting while the server is torn down.
  released = true;
  ASSERT_FALSE(token.ok());
  // The prefix is 23 characters long; what follows it is left open.
  EXPECT_EQ(token.message().substr(0, 23), "Token exchange failed: ");
  // Five seconds lie well above the 200 ms limit, so a slow machine passes, and well below the ten
  // seconds of the stall, so waiting for the late answer fails.
  EXPECT_LT(took, 5s);
}

TEST(GoogleSettings, EveryValueComesFromTheSettings) {
  // The time settings are plain numbers of seconds: 12 must come out as 12s and 40 as 40s.
  auto settings = Settings::from(JsonMap{{"google_desktop_client_id", "cid"},
                                         {"google_desktop_client_secret", "sec"},
                                         {"google_token_endpoint", "https://oauth.example/token"},
                                         {"google_token_exchange_seconds", 12},
                                         {"google_oauth_wait_seconds", 40}},
                                 fixed_env({}));
  auto c = GoogleOAuthConfig::from(settings);
  EXPECT_EQ(c.client_id, "cid");
  EXPECT_EQ(c.client_secret, "sec");
  EXPECT_EQ(c.token_endpoint, "https://oauth.example/token");
  EXPECT_EQ(c.exchange_timeout, 12s);
  EXPECT_EQ(c.listener_lifetime, 40s);
  auto empty = GoogleOAuthConfig::from(Settings::from(JsonMap::object(), fixed_env({})));
  // An unset client id is an empty string, while an unset secret or endpoint is no value at all.
  // The exchange still has a time limit without any setting.
  EXPECT_EQ(empty.client_id, "");
  EXPECT_EQ(empty.client_secret, std::nullopt);
  EXPECT_EQ(empty.token_endpoint, std::nullopt);
  EXPECT_EQ(empty.exchange_timeout, 30s);
}

// Connecting YouTube or Drive: the code is traded with the user's client
// from settings, and the account is read with the new token; each failure
// says what Google answered.
TEST(GoogleServiceConnect, TradesTheCodeAndReadsTheAccount) {
  std::mutex mu;
  std::vector<test::FakeRequest> seen;
  // The handler captures these two by reference, so the cases at the end can change the channel
  // answer without a new server.
  std::string channels = R"({"items":[{"id":"UC1","snippet":{"title":"Cedar TV"}}]})";
  int channels_status = 200;
  test::LoopbackHttpServer fake([&](const test::FakeRequest& r) {
    std::lock_guard lock(mu);
    seen.push_back(r);
    if (r.target == "/token") return test::FakeResponse{200, {}, R"({"access_token":"ya29.x","refresh_token":"1//r","scope":"s"})"};
    if (r.target == "/youtube/v3/channels?part=snippet&mine=true") return test::FakeResponse{channels_status, {}, channels};
    if (r.target == "/drive/v3/about?fields=user")
      return test::FakeResponse{200, {}, R"({"user":{"displayName":"Ana","emailAddress":"ana@example.org"}})"};
    // A wrong path or query string ends here, so the exact targets above are part of the test.
    return test::FakeResponse{404, {}, "{}"};
  });
  // The token endpoint and the API host both point at the fake, so one list records both steps in
  // order: seen[0] is the trade and seen[1] the account read.
  auto settings = Settings::from(JsonMap{{"google_desktop_client_id", "cid"},
                                         {"google_desktop_client_secret", "sec"},
                                         {"google_token_endpoint", fake.url("/token")},
                                         {"google_api_host", fake.url("")}},
                                 fixed_env({}));
  auto yt = exchange_google_service_code(settings, "youtube", "c0de", "http://localhost:9/callback", "ver");
  ASSERT_TRUE(yt.ok()) << yt.message();
  EXPECT_EQ(yt->access_token, "ya29.x");
  EXPECT_EQ(yt->refresh_token, "1//r");
  EXPECT_EQ(yt->account_id, "UC1");
  EXPECT_EQ(yt->account_name, "Cedar TV");
  EXPECT_EQ(yt->client_secret, "sec");
  EXPECT_EQ(seen[0].body,
            "client_id=cid&client_secret=sec&code=c0de&grant_type=authorization_code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A9%2Fcallback&code_verifier=ver");
  // The account is read with the token that the trade has just returned.
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer ya29.x");

  auto drive = exchange_google_service_code(settings, "gdrive", "c", "r", std::nullopt);
  ASSERT_TRUE(drive.ok()) << drive.message();
  // Drive takes the e-mail address as the account id and the display name as its name, while
  // YouTube uses the channel's id and title.
  EXPECT_EQ(drive->account_id, "ana@example.org");
  EXPECT_EQ(drive->account_name, "Ana");

  // The trade succeeds in both cases and only the account read goes wrong. An empty list with
  // status 200 is still a failure, because there is no channel to connect; for the 403 the message
  // joins the status and Google's own text.
  struct Case {
    int status;
    std::string body, message;
  } cases[] = {
      {200, R"({"items":[]})", "This Google account has no YouTube channel. Create one on YouTube, then connect again."},
      {403, R"({"error":{"message":"Insufficient Permission"}})", "Reading your YouTube channel failed (HTTP 403): Insufficient Permission"},
  };
  for (const auto& c : cases) {
    channels_status = c.status;
    channels = c.body;
    auto r = exchange_google_service_code(settings, "youtube", "c", "r", std::nullopt);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.message(), c.message);
  }
}

TEST(GoogleServiceConnect, NamesTheMissingSettingAndDefaultsToGoogle) {
  auto none = Settings::from(JsonMap::object(), fixed_env({}));
  auto r = exchange_google_service_code(none, "youtube", "c", "r", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Connecting Google needs your OAuth client: set google_desktop_client_id in settings.json.");
  // The same empty settings still give complete addresses, so the client id is the one value the
  // user has to supply first.
  auto where = GoogleConnectSettings::from(none);
  EXPECT_EQ(where.authorize_url, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(where.token_url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(where.api_base, "https://www.googleapis.com");
  EXPECT_FALSE(where.client_secret_set);
  // The client id is set this time, so the check gets as far as the endpoint, which is plain http
  // to another host.
  auto plain = Settings::from(JsonMap{{"google_desktop_client_id", "cid"}, {"google_token_endpoint", "http://oauth.example/token"}}, fixed_env({}));
  auto refused = exchange_google_service_code(plain, "youtube", "c", "r", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "The setting google_token_endpoint must be an https address.");
}

}  // namespace
}  // namespace google_signin_test
}  // namespace zem::signin
