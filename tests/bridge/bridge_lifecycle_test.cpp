// Starting and stopping the bridge through its commands: the connection
// record, the port file, the background listener and the graceful stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"
#include "bridge/creative_bridge.hpp"
#include "core/folders.hpp"
#include "shell/subsystem_hooks.hpp"

namespace zem::test {
namespace bridge_lifecycle_test {
using namespace zem::bridge;
namespace {

namespace fs = std::filesystem;

// Drives the bridge through start, info and stop and checks that its visible traces agree: the
// answer of the info command, the port file, and what a socket on the bridge port gets back. Each
// test builds its own BridgeApp, whose destructor stops whatever is still running. Most steps go
// through the command dispatcher; a few call the bridge or shell functions directly. The later
// tests hold a request or a queued reel open across a stop, to pin what is finished, what is
// cancelled and how long the drain may last.
fs::path port_file(BridgeApp& app) { return app.app().folders().local / "corvanta-background-port"; }

bool is_lower_hex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int status_of(std::uint16_t port, const std::string& method, const std::string& target,
              const HeaderList& headers, const std::string& body = {}) {
  // Without a reply the result is -1, which no expected HTTP status equals, so a dead connection
  // shows up as a plain mismatch.
  auto reply = http_exchange(port, http_request_text(method, target, headers, body));
  return reply ? reply->status : -1;
}

TEST(BridgeLifecycle, StartRecordsTheConnectionAndWritesThePortFile) {
  BridgeApp app;
  // Before the first start the info command answers null, not an error.
  EXPECT_EQ(app.invoke("creative_bridge_info").value, Json());
  CommandAnswer started = app.invoke("creative_bridge_start", {{"imagePort", 7860}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  BridgeInfo info{started.value["port"].get<std::uint16_t>(), started.value["token"].get<std::string>()};
  // BridgeApp sets bridge_port to 0, so this checks that the port reported is the one really
  // bound.
  EXPECT_NE(info.port, 0);
  EXPECT_EQ(info.token.size(), 48u);
  EXPECT_TRUE(is_lower_hex(info.token));
  CommandAnswer again = app.invoke("creative_bridge_info");
  ASSERT_TRUE(again.ok);
  // The whole object is compared as text, so an additional key would fail as well.
  EXPECT_EQ(again.value.dump(), Json({{"port", info.port}, {"token", info.token}}).dump());
  EXPECT_EQ(read_file(port_file(app)), "7860");

  // A second start keeps the running bridge, its image port and its file.
  CommandAnswer second = app.invoke("creative_bridge_start", {{"imagePort", 8188}});
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value["token"], info.token);
  EXPECT_EQ(read_file(port_file(app)), "7860");
}

TEST(BridgeLifecycle, ImagePortIsCheckedFirst) {
  // The bridge port has to be known before the start here, because one case passes that same
  // number as the image port.
  const std::uint16_t bridge_port = unused_port();
  BridgeApp app(JsonMap{{"bridge_port", bridge_port}});
  // The cases cover both kinds of refusal: numbers that fit a u16 but are not allowed (0 and the
  // bridge's own port), and arguments that never become a u16. 70000 is above 65535, the u16
  // maximum, and "7860" is a string, which is not converted.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"imagePort", 0}}, "Invalid local image engine port"},
      {{{"imagePort", bridge_port}}, "Invalid local image engine port"},
      {Json::object(),
       "invalid args `imagePort` for command `creative_bridge_start`: command "
       "creative_bridge_start missing required key imagePort"},
      {{{"imagePort", 70000}},
       "invalid args `imagePort` for command `creative_bridge_start`: invalid value: integer "
       "`70000`, expected u16"},
      {{{"imagePort", "7860"}},
       "invalid args `imagePort` for command `creative_bridge_start`: invalid type: string "
       "\"7860\", expected u16"},
  };
  // A start with a good port succeeds while the bridge is running, so the second round proves that
  // the argument check comes before the shortcut for a running bridge.
  for (int round = 0; round < 2; ++round) {  // stopped, then running
    for (const auto& c : cases) {
      CommandAnswer a = app.invoke("creative_bridge_start", c.args);
      EXPECT_FALSE(a.ok) << c.args.dump();
      EXPECT_EQ(a.error(), c.error);
    }
    if (round == 0) app.start(7860);
  }
}

TEST(BridgeLifecycle, ATakenPortFailsTheStartWithoutAPortFile) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the system picks a port; getsockname then reads it back for the
  // bridge_port setting.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  BridgeApp app(JsonMap{{"bridge_port", ntohs(addr.sin_port)}});
  CommandAnswer a = app.invoke("creative_bridge_start", {{"imagePort", 7860}});
  ::close(fd);
  EXPECT_FALSE(a.ok);
  // 98 is EADDRINUSE on Linux; the text and the number are both part of the expected message.
  EXPECT_EQ(a.error(), "Could not open local bridge: Address already in use (os error 98)");
  // A failed start must leave neither a port file nor a connection record.
  EXPECT_FALSE(fs::exists(port_file(app)));
  EXPECT_EQ(app.invoke("creative_bridge_info").value, Json());
}

TEST(BridgeLifecycle, StopForgetsTheServerAndItsTokenAndRestartsAtOnce) {
  // A fixed port makes both starts use the same address, so requests with the old token reach the
  // new server.
  const std::uint16_t port = unused_port();
  BridgeApp app(JsonMap{{"bridge_port", port}});
  BridgeInfo old_info = app.start(8010);
  EXPECT_EQ(old_info.port, port);

  // An idle kept-alive connection is closed by the stop.
  RawConnection idle(port);
  ASSERT_TRUE(idle.send(http_request_text("GET", "/reels/x", good_headers(old_info, port))));
  // Reading the whole reply leaves the connection open with no request pending, which is the idle
  // state the stop has to close.
  ASSERT_TRUE(idle.read_reply());

  CommandAnswer stop = app.invoke("creative_bridge_stop");
  ASSERT_TRUE(stop.ok) << stop.value.dump();
  EXPECT_EQ(stop.value, Json());
  EXPECT_TRUE(idle.closed_by_peer(std::chrono::seconds(5)));
  EXPECT_EQ(app.invoke("creative_bridge_info").value, Json());
  EXPECT_FALSE(fs::exists(port_file(app)));
  EXPECT_FALSE(RawConnection(port).connected());  // the listener is closed

  // The server closed its connections just before this, so the system may still keep some of them
  // in a closing state on this port. The start must bind it regardless.
  BridgeInfo new_info = app.start(8010);
  EXPECT_EQ(new_info.port, port);
  EXPECT_NE(new_info.token, old_info.token);
  HeaderList old_headers = good_headers(old_info, port);
  HeaderList old_json = json_headers(old_info, port);
  // Each route is tried with the old token, since one that skipped the token check would answer
  // something other than 401.
  EXPECT_EQ(status_of(port, "GET", "/reels/x", old_headers), 401);
  EXPECT_EQ(status_of(port, "GET", "/reels/x/file", old_headers), 401);
  EXPECT_EQ(status_of(port, "POST", "/reels/x/cancel", old_headers), 401);
  EXPECT_EQ(status_of(port, "GET", "/health", old_headers), 401);
  EXPECT_EQ(status_of(port, "POST", "/reels", old_json, R"({"topic":"t","durationSeconds":15,"language":"en"})"), 401);
  EXPECT_EQ(status_of(port, "POST", "/image", old_json, R"({"prompt":"p"})"), 401);
  // The same request with the new token gets 404: it passed the token check and only then found no
  // reel named x. That shows the 401 answers above came from the token, not from the Host or
  // Origin header.
  EXPECT_EQ(status_of(port, "GET", "/reels/x", good_headers(new_info, port)), 404);
}

TEST(BridgeLifecycle, StopWhileStoppedAnswersNullAndRemovesALeftoverPortFile) {
  BridgeApp app;
  write_file(port_file(app), "7860");
  // The first pass has a file to remove and the second has none; both must answer ok with null.
  for (int i = 0; i < 2; ++i) {
    CommandAnswer a = app.invoke("creative_bridge_stop");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, Json());
  }
  EXPECT_FALSE(fs::exists(port_file(app)));
}

TEST(BridgeLifecycle, AnUndeletablePortFileKeepsTheBridgeRunning) {
  BridgeApp app;
  BridgeInfo info = app.start();
  fs::remove(port_file(app));
  // Removing a non-empty directory fails with ENOTEMPTY, 39 on Linux, whatever the user's rights,
  // so the failure also occurs when the tests run as root.
  write_file(port_file(app) / "inside", "x");  // a non-empty folder in its place
  CommandAnswer a = app.invoke("creative_bridge_stop");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "Directory not empty (os error 39)");
  // A failed stop must change nothing: the same token is still recorded and the server still
  // answers. The 404 means the request got past the token check.
  EXPECT_EQ(app.invoke("creative_bridge_info").value["token"], info.token);
  EXPECT_EQ(status_of(info.port, "GET", "/reels/x", good_headers(info, info.port)), 404);
}

TEST(BridgeLifecycle, TheSetupHooksListenerStartsTheBridge) {
  BridgeApp app;
  ::testing::internal::CaptureStderr();
  // Capturing begins before the call, because a failed start is reported only on standard error
  // and this function's result is not checked.
  shell::run_bridge_background_listener(app.handle(), 7860);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  CommandAnswer info = app.invoke("creative_bridge_info");
  ASSERT_TRUE(info.value.is_object());
  EXPECT_EQ(info.value["token"].get<std::string>().size(), 48u);
  EXPECT_EQ(read_file(port_file(app)), "7860");
}

TEST(BridgeLifecycle, BackgroundListenerReportsAFailedStartOnStandardError) {
  BridgeApp app;
  ::testing::internal::CaptureStderr();
  // Image port 0 is refused before anything is opened, which makes this a failure that needs no
  // occupied port.
  bridge::run_bridge_background_listener(app.handle(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Corvanta background listener unavailable: Invalid local image engine port\n");
  EXPECT_EQ(app.invoke("creative_bridge_info").value, Json());
}

TEST(BridgeLifecycle, StopLetsARequestInFlightFinish) {
  BridgeApp app;
  BridgeInfo info = app.start();
  const std::string body = R"({"topic":"a walk","durationSeconds":15,"language":"en"})";
  std::string text = http_request_text("POST", "/reels", json_headers(info, info.port), body);
  RawConnection busy(info.port);
  // The body has 55 bytes, so this sends the complete head with Content-Length 55 and the first 45
  // bytes. The server then has a request it cannot answer yet.
  ASSERT_TRUE(busy.send(text.substr(0, text.size() - 10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the head is read

  // The stop has to answer while the request is still open, as the last 10 bytes are sent only
  // afterwards. They must arrive within the 3000 ms drain time that BridgeApp sets.
  ASSERT_TRUE(app.invoke("creative_bridge_stop").ok);
  ASSERT_TRUE(busy.send(text.substr(text.size() - 10)));
  auto reply = busy.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 202);
  // The reply announces the close, so a client does not try to reuse a connection that the
  // stopping server ends.
  EXPECT_EQ(reply->header("connection"), "close");
  EXPECT_TRUE(busy.closed_by_peer(std::chrono::seconds(5)));
}

TEST(BridgeLifecycle, StopEndsQueuedReelWork) {
  BridgeApp app;
  BridgeInfo info = app.start();
  auto reply = http_exchange(info.port, http_request_text("POST", "/reels", json_headers(info, info.port),
                                                          R"({"topic":"t","durationSeconds":30,"language":"te"})"));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 202);
  std::string id = parse_json(reply->body)->at("id").get<std::string>();
  ASSERT_TRUE(app.invoke("creative_bridge_stop").ok);
  // Stopping marks the unclaimed reel as cancelled and takes it out of reach of a claim, but its
  // job stays in the list with a message.
  EXPECT_EQ(app.invoke("creative_reel_cancelled", {{"id", id}}).value, Json(true));
  EXPECT_EQ(app.invoke("creative_reel_claim").value, Json());
  // The jobs are read directly, not through a command, so the mutex is held. It is declared after
  // app and therefore released before app's destructor stops the bridge again.
  std::lock_guard lock(app.state().reels->mu);
  ASSERT_EQ(app.state().reels->jobs.size(), 1u);
  EXPECT_EQ(app.state().reels->jobs[0].status.message, "Connection closed.");
}

}  // namespace
}  // namespace bridge_lifecycle_test
}  // namespace zem::test

namespace zem::test {
namespace bridge_lifecycle_test {
using namespace zem::bridge;
namespace {

TEST(BridgeLifecycle, TheDrainHasADeadline) {
  // The body timeout of 60 seconds is far beyond the 300 ms drain, so only the drain deadline can
  // close the connection within the limits checked below.
  BridgeApp app(JsonMap{{"bridge_drain_timeout_ms", 300}, {"bridge_body_timeout_ms", 60000}});
  BridgeInfo info = app.start();
  RawConnection stuck(info.port);
  HeaderList headers = json_headers(info, info.port);
  headers.emplace_back("Content-Length", "100");
  // Content-Length promises 100 bytes and only 8 are sent, which keeps the request in flight for
  // good.
  ASSERT_TRUE(stuck.send(http_request_text("POST", "/reels", headers) + "{\"topic\""));  // body never finished
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  bridge::stop_bridge_server(app.state());
  EXPECT_TRUE(stuck.closed_by_peer(std::chrono::seconds(5)));
  auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound sits a little under 300 ms to allow for timer slack; it fails if the stop cuts
  // the request off at once.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace bridge_lifecycle_test
}  // namespace zem::test
