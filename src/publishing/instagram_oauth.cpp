#include "publishing/instagram_oauth.hpp"

#include <algorithm>

namespace zem::publishing {

namespace {

constexpr std::string_view kCodeMarker = "\"code\":\"";
constexpr std::string_view kStateMarker = "\"state\":\"";

// Every text the page shows from its address goes in as text, and the code
// is taken out of the address bar at once.
constexpr std::string_view kTitle = "Zemora — Connect Instagram";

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
  static const std::string page = loopback_html_page(kTitle, kStyle, kBody);
  return page;
}

Json InstagramOAuthCode::to_json() const {
  Json j = Json::object();
  j["code"] = code;
  j["state"] = state ? Json(*state) : Json(nullptr);
  return j;
}

Result<std::uint16_t> InstagramOAuthCallback::start(std::string state, LoopbackListenerOptions options) {
  options.bind_failed_prefix = "Instagram OAuth server bind failed: ";
  options.port_failed_text = "Cannot get Instagram OAuth server port";
  return listener_.restart(
      std::move(options), [this](const LoopbackRequest& r) { return handle(r); },
      [&]() -> Status {
        std::lock_guard lock(mu_);
        code_.reset();
        expected_state_ = state;
        return check_oauth_state_length(state);
      });
}

LoopbackReply InstagramOAuthCallback::handle(const LoopbackRequest& request) {
  if (request.method == "OPTIONS") return {std::string(kLoopbackPreflight)};
  if (request.method == "POST" && request.path == "/token") {
    // Any page can post here; a code with another state would fill the slot
    // with someone else's login and end the wait for the real one.
    auto code = extract_quoted_value(request.body, kCodeMarker);
    auto state = extract_quoted_value(request.body, kStateMarker);
    std::lock_guard lock(mu_);
    if (!code || !state || !same_oauth_state(*state, expected_state_)) return {std::string(kLoopbackBadRequest)};
    code_ = InstagramOAuthCode{std::move(*code), std::move(*state)};
    return {std::string(kLoopbackJsonOk), true};
  }
  return {loopback_page_answer(instagram_connect_page())};
}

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
  return std::chrono::seconds(std::max<std::int64_t>(1, settings.integer("instagram_oauth_wait_seconds", 300)));
}

}  // namespace zem::publishing
