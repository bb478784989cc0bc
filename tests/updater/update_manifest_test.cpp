// The manifest request against scripted loopback servers: what is sent,
// what comes back unchanged, and each failure's text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "updater/fake_update_server.hpp"
#include "updater/update_http.hpp"
#include "updater/update_manifest.hpp"

namespace zem::updater {
namespace update_manifest_test {
namespace {

using test::ScriptedReply;
using test::ScriptedServer;

// Already in the compact form that to_json_text gives, so the answer can be compared as text. That
// also pins the member order, the unknown member "extra" and the number 2.5.
constexpr char kManifest[] =
    R"({"version":"2.51.0","url":"https://example.invalid/a.run","notes":"<b>x</b>","extra":[1,2.5,null]})";

// Leaves the other settings at their defaults. The five-second limit keeps a server that never
// answers from holding up the run.
UpdateSettings settings_for(std::string url) {
  UpdateSettings s;
  s.manifest_url = std::move(url);
  s.check_timeout = std::chrono::seconds(5);
  return s;
}

TEST(UpdateManifest, SendsAgentTimeQueryAndNoCacheAndReturnsTheManifestUnchanged) {
  ScriptedServer server([](const std::string&, const std::string&) { return ScriptedReply::ok(kManifest); });
  // The caller passes the clock in, so the t= value in the request line can be compared exactly.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1765000000));
  auto got = fetch_update_manifest(settings_for(server.url("/downloads/latest.json")), now);
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ(to_json_text(*got), kManifest);
  // Must stop the test when it fails, because heads()[0] below needs a recorded request.
  ASSERT_EQ(server.requests(), 1u);
  const std::string head = server.heads()[0];
  // rfind with start position 0 can match at the very beginning only, so this compares the request
  // line as a prefix.
  EXPECT_EQ(head.rfind("GET /downloads/latest.json?t=1765000000 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("User-Agent: Zemora/2.50.4\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos) << head;
}

TEST(UpdateManifest, RequestAddress) {
  // Times before 1970 are clamped: -5 seconds gives t=0, not a negative number.
  const auto before_1970 = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  // Fractions of a second are dropped, not rounded: 1999 ms gives t=1.
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1999));
  EXPECT_EQ(manifest_request_url("https://h/latest.json", before_1970), "https://h/latest.json?t=0");
  EXPECT_EQ(manifest_request_url("https://h/latest.json", t), "https://h/latest.json?t=1");
  // An address that already has a query gets the time joined with "&"; a second "?" would become
  // part of the channel value.
  EXPECT_EQ(manifest_request_url("https://h/latest.json?channel=beta", t), "https://h/latest.json?channel=beta&t=1");
}

// The message is compared by its beginning, which leaves room for detail after it, such as what
// the JSON parser adds after "syntax error".
struct FailureCase {
  const char* name;
  ScriptedReply reply;
  const char* message_prefix;
};

TEST(UpdateManifest, FailureTexts) {
  // The reply's own phrase "Whatever" must not show up for status 599: the text after the number
  // is looked up from the code, and an unknown code gets a fixed placeholder.
  const FailureCase cases[] = {
      {"server error", ScriptedReply::status(500, "Internal Server Error", "oops"),
       "Update check failed: HTTP 500 Internal Server Error"},
      {"unnamed status", ScriptedReply::status(599, "Whatever"), "Update check failed: HTTP 599 <unknown status code>"},
      {"not found", ScriptedReply::status(404, "Not Found"), "Update check failed: HTTP 404 Not Found"},
      {"html page", ScriptedReply::ok("<!doctype html><html><body>Maintenance</body></html>"),
       "Update manifest is not valid JSON: parse error at line 1, column 1: syntax error"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server. The handler refers to c, which is fine because the server is
    // gone before the loop moves to the next case.
    ScriptedServer server([&](const std::string&, const std::string&) { return c.reply; });
    auto got = fetch_update_manifest(settings_for(server.url("/latest.json")));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.message().rfind(c.message_prefix, 0), 0u) << c.name << ": " << got.message();
  }
}

TEST(UpdateManifest, AddressRules) {
  // The first three addresses are refused before a request is made, hence "Could not start"; the
  // later connection failure reads "Update check failed" instead.
  EXPECT_EQ(fetch_update_manifest(UpdateSettings{}).message(),
            "Could not start the update check: no update manifest address is set (setting update_manifest_url)");
  EXPECT_EQ(fetch_update_manifest(settings_for("http://updates.example.invalid/latest.json")).message(),
            "Could not start the update check: only https addresses are accepted for updates");
  // A user name and password in the address are refused even with https, and with the same text as
  // plain http.
  EXPECT_EQ(fetch_update_manifest(settings_for("https://user:pw@updates.example.invalid/latest.json")).message(),
            "Could not start the update check: only https addresses are accepted for updates");

  // The address of a server that is gone: nobody listens there any more.
  std::string gone_url;
  {
    ScriptedServer gone([](const std::string&, const std::string&) { return ScriptedReply::ok("{}"); });
    // Only the address outlives this block; the server's destructor runs at the closing brace.
    gone_url = gone.url("/latest.json");
  }
  auto refused = fetch_update_manifest(settings_for(gone_url));
  EXPECT_EQ(refused.message(), "Update check failed: Couldn't connect to server");
}

TEST(UpdateManifest, RedirectsAreFollowedFiveTimesAtMostAndOnlyToAllowedAddresses) {
  // /r<n> redirects to /r<n-1> (relative, absolute path, absolute address in turn); /r0 answers.
  std::atomic<int> port{0};
  // The handler reads port when a request arrives, not when it is created, since the port is known
  // only once the server exists. It must be stored before the first fetch below.
  ScriptedServer server([&](const std::string& target, const std::string&) {
    // Matched as a prefix because the target may carry the added "?t=" query.
    if (target.rfind("/r0", 0) == 0) return ScriptedReply::ok(kManifest);
    // The host name localhost over http is refused, unlike the literal 127.0.0.1. The expected
    // text is the address rule's, so no connection to port 1 is tried.
    if (target.rfind("/plain", 0) == 0) return ScriptedReply::redirect("http://localhost:1/latest.json");
    // Skips "/r"; stoi stops at the first non-digit, so "/r5?t=1" gives 5.
    const int n = std::stoi(target.substr(2));
    const std::string next = "r" + std::to_string(n - 1);
    // From /r5 the forms are: absolute address to r4, absolute path to r3, relative to r2,
    // absolute address to r1, absolute path to r0. That is five redirects, covering each form.
    switch (n % 3) {
      case 0: return ScriptedReply::redirect(next);
      case 1: return ScriptedReply::redirect("/" + next);
      default: return ScriptedReply::redirect("http://127.0.0.1:" + std::to_string(port.load()) + "/" + next);
    }
  });
  port = server.port();

  auto five = fetch_update_manifest(settings_for(server.url("/r5")));
  ASSERT_TRUE(five) << five.message();

  // /r6 needs a sixth redirect to reach /r0, one past the limit.
  EXPECT_EQ(fetch_update_manifest(settings_for(server.url("/r6"))).message(),
            "Update check failed: more than 5 redirects");
  EXPECT_EQ(fetch_update_manifest(settings_for(server.url("/plain"))).message(),
            "Update check failed: only https addresses are accepted for updates");
}

TEST(UpdateAddress, ResolvesRedirectTargets) {
  // The query of the base must not leak into the resolved targets; only a target that is itself a
  // query keeps the base's file name.
  const std::string base = "https://h.example/a/b/latest.json?t=1";
  EXPECT_EQ(resolve_location(base, "https://o.example/x"), "https://o.example/x");
  // Without a scheme the target takes the base's, here https.
  EXPECT_EQ(resolve_location(base, "//o.example/x"), "https://o.example/x");
  EXPECT_EQ(resolve_location(base, "/x.json"), "https://h.example/x.json");
  EXPECT_EQ(resolve_location(base, "c.json"), "https://h.example/a/b/c.json");
  EXPECT_EQ(resolve_location(base, "?t=2"), "https://h.example/a/b/latest.json?t=2");
  // nullopt means the address is accepted; otherwise the result holds the reason for the refusal.
  EXPECT_EQ(refuse_update_address("https://h.example/x"), std::nullopt);
  EXPECT_EQ(refuse_update_address("HTTPS://h.example/x"), std::nullopt);
  EXPECT_EQ(refuse_update_address("http://127.0.0.1:8080/x"), std::nullopt);
  EXPECT_NE(refuse_update_address("http://127.0.0.1.example/x"), std::nullopt);
  EXPECT_NE(refuse_update_address("file:///etc/passwd"), std::nullopt);
  EXPECT_NE(refuse_update_address("ftp://h.example/x"), std::nullopt);
  // The right scheme is not enough: an empty host is refused too.
  EXPECT_NE(refuse_update_address("https:///x"), std::nullopt);
}

}  // namespace
}  // namespace update_manifest_test
}  // namespace zem::updater
