/*
 * Connecting an account has two halves. A loopback listener serves a page that reads the code and
 * state from its own address and posts them back to /token, where handle() stores them if the
 * state matches the one given to start(). code() then lets the caller pick the pair up. The second
 * half, exchange_instagram_code, trades that code for a token, tries to swap it for a longer-lived
 * one, and searches the user's Pages for a linked Instagram account.
 */
#include "publishing/instagram_oauth.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/http_client.hpp"
#include "core/http_url.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

namespace {

// The markers have no space after the colon, which is how JSON.stringify in the page writes the
// body. Changing how the page builds its body means changing these too.
constexpr std::string_view kCodeMarker = "\"code\":\"";
constexpr std::string_view kStateMarker = "\"state\":\"";

// Every text the page shows from its address goes in as text, and the code
// is taken out of the address bar at once.
constexpr std::string_view kTitle = "Zemora — Connect Instagram";

// The ids and the "failed" class are shared with kBody: its script sets that class on the tile to
// turn it red, so a rename has to be made in both.
constexpr std::string_view kStyle = R"CSS(  html, body { margin: 0; height: 100%; }
  body { display: flex; align-items: center; justify-content: center; background: #04030a; color: #f0eeff;
         font-family: 'DM Sans', system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
  .card { width: min(420px, calc(100vw - 32px)); box-sizing: border-box; padding: 36px 32px; text-align: center;
          background: #07060f; border: 1px solid rgba(123,94,167,.35); border-radius: 16px; }
  #tile { width: 48px; height: 48px; margin: 0 auto 18px; border-radius: 12px; display: flex; align-items: center;
          justify-content: center; font-family: 'Syne', system-ui, sans-serif; font-size: 24px; font-weight: 800;
          color: #04030a; background: linear-gradient(135deg, #7b5ea7, #00f5d4); }
  #tile.failed { background: #ff6b6b; }
  h1 { font-family: 'Syne', system-ui, sans-serif; font-size: 22px; margin: 0 0 10px; }
  #line { font-size: 14px; line-height: 1.55; color: #9d8fc2; margin: 0; }
  #back { margin-top: 20px; padding: 10px 18px; border: 0; border-radius: 10px; color: #04030a; font-weight: 700;
          font-size: 14px; cursor: pointer; background: linear-gradient(135deg, #7b5ea7, #00f5d4); }
  [hidden] { display: none !important; }
)CSS";

// Everything the page shows from its address goes in as text, and the code
// is taken out of the address bar at once.
constexpr std::string_view kBody = R"PAGE(<main class="card">
  <div id="tile">Z</div>
  <h1 id="heading">Connecting Instagram…</h1>
  <p id="line">One moment while we finish linking your account.</p>
  <button id="back" type="button" hidden>Return to Zemora</button>
</main>
<script>
(function () {
  "use strict";
  var query = new URLSearchParams(location.search);
  var code = query.get("code"), state = query.get("state");
  try { history.replaceState(null, "", location.pathname); } catch (e) {}
  function el(id) { return document.getElementById(id); }
  function show(heading, line, mark, failed) {
    el("heading").textContent = heading;
    el("line").textContent = line;
    var tile = el("tile");
    if (mark) tile.textContent = mark;
    if (failed) tile.className = "failed";
  }
  el("back").addEventListener("click", function () { window.close(); });
  if (code === null) {
    var reason = query.get("error_description") || query.get("error") || "no code";
    show("Connection failed", "(" + reason + ") Please close this window and try again in Zemora.", "!", true);
    return;
  }
  var body = { code: code };
  if (state !== null) body.state = state;
  fetch("/token", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
                    cache: "no-store", credentials: "omit" }).then(function (answer) {
    if (!answer.ok) throw new Error("refused");
    show("Connected!", "You can close this window and return to Zemora.", "✓", false);
    el("back").hidden = false;
  }).catch(function () {
    show("Something went wrong", "Please close this window and try again in Zemora.", "!", true);
  });
})();
</script>
)PAGE";

}  // namespace

std::string_view instagram_connect_page() {
  // Built on the first call and then kept; being static, it outlives the view that is returned.
  static const std::string page = loopback_html_page(kTitle, kStyle, kBody);
  return page;
}

// A missing state is written as null, so the key is present in either case.
Json InstagramOAuthCode::to_json() const {
  Json j = Json::object();
  j["code"] = code;
  j["state"] = state ? Json(*state) : Json(nullptr);
  return j;
}

// The two texts are set here and replace whatever the caller put in `options`. The request handler
// holds `this`, so the object has to outlive the listener. The last lambda captures `state` by
// reference and is usable only while start() is running.
Result<std::uint16_t> InstagramOAuthCallback::start(std::string state, LoopbackListenerOptions options) {
  options.bind_failed_prefix = "Instagram OAuth server bind failed: ";
  options.port_failed_text = "Cannot get Instagram OAuth server port";
  return listener_.restart(
      std::move(options), [this](const LoopbackRequest& r) { return handle(r); },
      [&]() -> Status {
        // The slot is emptied and the new state stored under one lock, so a request sees either
        // the old pair or the new one. This comes before the length check, so a state refused for
        // its length still leaves no earlier code to be picked up.
        std::lock_guard lock(mu_);
        code_.reset();
        expected_state_ = state;
        return check_oauth_state_length(state);
      });
}

// Three kinds of request are told apart: a preflight, the page's POST to /token, and all others,
// which get the page. The browser's return from the login dialog is of the last kind, whatever its
// path, and the page's script then reads the query itself.
LoopbackReply InstagramOAuthCallback::handle(const LoopbackRequest& request) {
  if (request.method == "OPTIONS") return {std::string(kLoopbackPreflight)};
  if (request.method == "POST" && request.path == "/token") {
    // Any page can post here; a code with another state would fill the slot
    // with someone else's login and end the wait for the real one.
    auto code = extract_quoted_value(request.body, kCodeMarker);
    auto state = extract_quoted_value(request.body, kStateMarker);
    std::lock_guard lock(mu_);
    // A missing state is refused like a wrong one. The comparison has to come before the moves
    // below, and a refused post leaves a code stored earlier as it was.
    if (!code || !state || !same_oauth_state(*state, expected_state_)) return {std::string(kLoopbackBadRequest)};
    code_ = InstagramOAuthCode{std::move(*code), std::move(*state)};
    // Only the reply that stored a code carries true.
    return {std::string(kLoopbackJsonOk), true};
  }
  return {loopback_page_answer(instagram_connect_page())};
}

// Returns a copy taken under the lock, since handle() may be writing the slot at the same time.
// Reading does not empty it: the same code comes back until another is accepted or start() clears
// it.
std::optional<InstagramOAuthCode> InstagramOAuthCallback::code() const {
  std::lock_guard lock(mu_);
  return code_;
}

void InstagramOAuthCallback::stop() { listener_.stop(); }

InstagramOAuthCallback& instagram_oauth_callback() {
  static auto* callback = new InstagramOAuthCallback();  // lives to the process's end with its listener
  return *callback;
}

std::chrono::milliseconds instagram_oauth_lifetime(const Settings& settings) {
  // Zero or a negative setting counts as one second. The default of 300 seconds is returned as
  // 300,000 ms.
  return std::chrono::seconds(std::max<std::int64_t>(1, settings.integer("instagram_oauth_wait_seconds", 300)));
}

namespace {

// A missing member reads as an empty string, so callers test for empty and need no separate check
// for absence.
std::string text_of(const Json& j, const char* name) { return text_member(j, name).value_or(""); }

std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  // A string of nothing but blanks has no first character to keep and gives an empty one;
  // otherwise both positions exist.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A GET of Meta's Graph API: the JSON answer, or what Meta said.
Result<Json> graph_get(const std::string& url, std::string_view what) {
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(30);
  request.max_response_bytes = 1u << 20;
  auto response = http_request(request);
  if (!response) return fail("{} failed: {}", what, response.message());
  // Parsed before the status is checked, because an error answer carries its reason in the body. A
  // body that does not parse matters only for a 2xx status; otherwise the text just ends in "no
  // detail".
  auto body = parse_json(response->body);
  if (response->status < 200 || response->status >= 300) {
    std::string why;
    if (body && body->is_object()) {
      auto err = body->find("error");
      if (err != body->end() && err->is_object()) why = text_of(*err, "message");
      else why = text_of(*body, "error_description");
    }
    return fail("{} failed (HTTP {}): {}", what, response->status, why.empty() ? "no detail" : why);
  }
  if (!body || !body->is_object()) return fail("{} failed: Meta's answer is not readable", what);
  return std::move(*body);
}

// The first field gets '?' and later ones '&', as in "?a=1&b=2", so the address it is added to
// must not have a query yet. Values are encoded but names are not, so names have to be plain
// literals.
std::string query(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    out += out.empty() ? '?' : '&';
    out.append(k).append("=").append(url_encode(v));
  }
  return out;
}

}  // namespace

InstagramConnectSettings InstagramConnectSettings::from(const Settings& settings) {
  InstagramConnectSettings c;
  c.app_id = trim(settings.text_opt("instagram_app_id").value_or(""));
  // Only whether a secret exists is kept here; exchange_instagram_code reads the secret itself
  // from the settings when it needs it. A value of blanks counts as not set.
  c.app_secret_set = !trim(settings.text_opt("instagram_app_secret").value_or("")).empty();
  c.dialog_url = base_setting(settings, "instagram_oauth_dialog_url", "https://www.facebook.com/v23.0/dialog/oauth");
  c.token_url = base_setting(settings, "instagram_oauth_token_url", "https://graph.facebook.com/v23.0/oauth/access_token");
  c.graph_base = base_setting(settings, "instagram_graph_base", "https://graph.facebook.com/v23.0");
  return c;
}

Json InstagramConnectSettings::to_json() const {
  Json j = Json::object();
  j["appId"] = app_id;
  j["appSecretSet"] = app_secret_set;
  j["dialogUrl"] = dialog_url;
  j["graphBase"] = graph_base;
  return j;
}

// Unlike the JSON of the connect settings, this one holds a credential, the access token, so
// whoever receives it can act for the account.
Json InstagramConnectedAccount::to_json() const {
  Json j = Json::object();
  j["accessToken"] = access_token;
  j["igUserId"] = ig_user_id;
  j["igUsername"] = ig_username;
  j["pageName"] = page_name;
  return j;
}

// Values passed in win over the settings, and blank ones fall back to them. `redirect_uri` must be
// the same address the login dialog was opened with, as OAuth compares the two. A code can be
// exchanged only once, so a failure after the first request needs a new login.
Result<InstagramConnectedAccount> exchange_instagram_code(const Settings& settings, std::string_view code,
                                                          std::string_view redirect_uri, std::string app_id,
                                                          std::string app_secret) {
  const auto where = InstagramConnectSettings::from(settings);
  app_id = trim(std::move(app_id));
  app_secret = trim(std::move(app_secret));
  if (app_id.empty()) app_id = where.app_id;
  if (app_secret.empty()) app_secret = trim(settings.text_opt("instagram_app_secret").value_or(""));
  if (app_id.empty() || app_secret.empty()) return fail("App ID and App Secret are required.");
  // Both addresses are checked before the first request, since the app secret goes into the query
  // of one and the access token into the query of the other.
  if (!secret_may_travel_to(where.token_url)) return fail("The setting instagram_oauth_token_url must be an https address.");
  if (!secret_may_travel_to(where.graph_base)) return fail("The setting instagram_graph_base must be an https address.");

  auto short_lived = ZEM_TRY(graph_get(
      where.token_url + query({{"client_id", app_id}, {"client_secret", app_secret}, {"redirect_uri", redirect_uri}, {"code", code}}),
      "Meta's code exchange"));
  std::string token = text_of(short_lived, "access_token");
  if (token.empty()) return fail("Meta's code exchange gave no access token");
  // The token of the dialog lasts an hour or two; the long-lived one weeks.
  auto long_lived = ZEM_TRY(graph_get(where.token_url + query({{"grant_type", "fb_exchange_token"},
                                                                {"client_id", app_id},
                                                                {"client_secret", app_secret},
                                                                {"fb_exchange_token", token}}),
                                      "Meta's long-lived token exchange"));
  // If the answer has no token, the short-lived one stays in use. A failed request is different:
  // ZEM_TRY has already ended the exchange with its error.
  if (auto longer = text_of(long_lived, "access_token"); !longer.empty()) token = std::move(longer);

  // The nested field list asks for each Page's linked Instagram account in the same answer, which
  // saves a request per Page.
  auto pages = ZEM_TRY(graph_get(
      where.graph_base + "/me/accounts" +
          query({{"fields", "name,instagram_business_account{id,username}"}, {"access_token", token}}),
      "Reading your Facebook Pages"));
  auto data = pages.find("data");
  if (data != pages.end() && data->is_array()) {
    // The first Page with a linked account that has an id wins, in the order of the answer. Pages
    // without a link are passed over, and a missing username or Page name is left empty and does
    // not rule a Page out.
    for (const auto& page : *data) {
      auto ig = page.find("instagram_business_account");
      if (ig == page.end() || !ig->is_object()) continue;
      InstagramConnectedAccount account;
      account.access_token = token;
      account.ig_user_id = text_of(*ig, "id");
      account.ig_username = text_of(*ig, "username");
      account.page_name = text_of(page, "name");
      if (!account.ig_user_id.empty()) return account;
    }
  }
  // Reached when the list is missing or empty as well as when no Page in it has a usable link.
  return fail(
      "None of the Facebook Pages you allowed has an Instagram professional account linked. Link one to a Page in "
      "Instagram's settings, then connect again.");
}

}  // namespace zem::publishing
