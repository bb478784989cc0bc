/*
 * Builds the HTML page that takes a sign-in result out of the browser's address and hands it to
 * the loopback listener. Its script reads the query, wipes it from the address bar, then posts
 * either code and state to /token or an error and state to /failed. An accepted code turns the
 * card to its success view and tries to close the tab a second later; a refused one only shows a
 * failure. When the post itself cannot be delivered, the failure is shown and also posted to
 * /failed. If the tab is still open 250 ms after a close attempt, a manual tip appears and the
 * zemora: link is opened.
 */
#include "signin/google_page.hpp"

#include <string>

#include "core/loopback_listener.hpp"

namespace zem::signin {

namespace {

constexpr std::string_view kTitle = "Zemora — Sign in Successful";

// The script depends on names in this sheet: badge() puts "success" or "failure" after "badge",
// and showFailure() gives its code element the class "reason", so renaming a rule here means
// changing the script too. Parts are revealed by clearing their hidden attribute; the last rule
// uses !important so that the attribute wins over a display value that another rule may give the
// same element. The card is 440px wide but leaves 32px free on a narrow screen: at 360px it
// shrinks to 328px.
constexpr std::string_view kStyle = R"CSS(  html, body { margin: 0; height: 100%; }
  body { display: flex; align-items: center; justify-content: center; background: #0b0d12; color: #e8eaf0;
         font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif; }
  .card { width: min(440px, calc(100vw - 32px)); box-sizing: border-box; padding: 36px 32px; text-align: center;
          background: #151922; border: 1px solid #262c3a; border-radius: 16px; box-shadow: 0 20px 60px rgba(0,0,0,.45); }
  .badge { width: 64px; height: 64px; margin: 0 auto 18px; border-radius: 50%; display: flex; align-items: center;
           justify-content: center; font-size: 30px; font-weight: 700; }
  .waiting { background: rgba(59,130,246,.15); color: #60a5fa; border: 2px solid #3b82f6; }
  .success { background: rgba(34,197,94,.15); color: #4ade80; border: 2px solid #22c55e; }
  .failure { background: rgba(239,68,68,.15); color: #f87171; border: 2px solid #ef4444; }
  .product { font-size: 11px; letter-spacing: .18em; text-transform: uppercase; color: #8b93a7; margin-bottom: 8px; }
  h1 { font-size: 22px; margin: 0 0 10px; }
  #sub { font-size: 14px; line-height: 1.55; color: #aab1c2; margin: 0; }
  .reason { display: inline-block; margin-top: 8px; font-family: ui-monospace, "DejaVu Sans Mono", monospace;
            font-size: 12px; color: #f87171; }
  #te-box { margin-top: 18px; padding: 10px 12px; border-radius: 10px; background: rgba(34,197,94,.1);
            color: #bbf7d0; font-family: "Noto Sans Telugu", "Noto Sans", sans-serif; font-size: 14px; }
  #btn { margin-top: 20px; padding: 10px 18px; border: 0; border-radius: 10px; background: #3b82f6; color: #fff;
         font-size: 14px; font-weight: 600; cursor: pointer; }
  #manual-tip { margin-top: 14px; font-size: 12px; color: #8b93a7; line-height: 1.5; }
  kbd { padding: 1px 5px; border: 1px solid #3a4152; border-radius: 4px; background: #1d2230; font-size: 11px; }
  [hidden] { display: none !important; }
)CSS";

// Everything the page shows from its address goes in as text, and the code
// is taken out of the address bar at once.
constexpr std::string_view kBody = R"PAGE(<main class="card">
  <div id="icon" class="badge waiting">⟳</div>
  <div class="product">Zemora</div>
  <h1 id="title">Finishing Sign-in…</h1>
  <p id="sub">One moment while we hand your session back to the desktop application.</p>
  <div id="te-box" hidden>లాగిన్ పూర్తయ్యింది! దయచేసి ఈ ట్యాబ్&#x200C;ను మూసివేసి Zemora యాప్&#x200C;కి వెళ్లండి.</div>
  <button id="btn" type="button" hidden>Close this window &amp; Return to App ➔</button>
  <div id="manual-tip" hidden>Browser prevented closing this tab automatically.<br/>Please press <kbd>Ctrl+W</kbd> or close this tab manually [✕] and switch to <strong>Zemora</strong>.</div>
</main>
<script>
(function () {
  "use strict";
  var query = new URLSearchParams(location.search);
  var code = query.get("code"), state = query.get("state");
  var error = query.get("error"), description = query.get("error_description");
  try { history.replaceState(null, "", location.pathname); } catch (e) {}
  function el(id) { return document.getElementById(id); }
  function badge(style, mark) { var b = el("icon"); b.className = "badge " + style; b.textContent = mark; }
  function post(path, body) {
    return fetch(path, { method: "POST", headers: { "Content-Type": "application/json" },
                         body: JSON.stringify(body), cache: "no-store", credentials: "omit" });
  }
  function closeWindow() {
    try { window.open("", "_self"); window.close(); } catch (e) {}
    setTimeout(function () {
      el("manual-tip").hidden = false;
      try { location.href = "zemora://auth-success"; } catch (e) {}
    }, 250);
  }
  el("btn").addEventListener("click", closeWindow);
  function showFailure(reason, detail) {
    badge("failure", "✕");
    el("title").textContent = "Sign-in Failed";
    var sub = el("sub");
    sub.textContent = detail || "Zemora could not complete sign-in.";
    sub.appendChild(document.createElement("br"));
    var why = document.createElement("code");
    why.className = "reason";
    why.textContent = reason;
    sub.appendChild(why);
    var btn = el("btn");
    btn.textContent = "Close Window";
    btn.hidden = false;
  }
  function failure(reason, detail) {
    showFailure(reason, detail);
    post("/failed", { error: reason, state: state || "" }).catch(function () {});
  }
  function success() {
    badge("success", "✓");
    el("title").textContent = "Sign-in Successful!";
    el("sub").textContent = "Your session has been authenticated. You can now close this browser tab and return to Zemora.";
    el("te-box").hidden = false;
    el("btn").hidden = false;
    setTimeout(closeWindow, 1000);
  }
  if (code) {
    post("/token", { code: code, state: state || "" }).then(function (answer) {
      // A refused hand-off (a stale tab, a foreign state) leaves the
      // listener waiting for the real one: nothing is posted to /failed.
      if (answer.ok) success();
      else showFailure("handoff_rejected", "The desktop app did not accept this sign-in. Start it again from Zemora.");
    }, function () {
      failure("handoff_failed", "The desktop app stopped listening before sign-in completed.");
    });
  } else {
    failure(error || "no_code", description || "Google did not return an authorization code.");
  }
})();
</script>
)PAGE";

}  // namespace

// Takes no arguments because the page is the same for each sign-in: code, state and error reach it
// through the browser's own address, not through the served text. GoogleSignIn::handle answers
// with it for requests that are neither a preflight nor one of the two posts, so the routes used
// in the script must stay the ones tested there.
std::string_view google_sign_in_page() {
  // Static because the returned view points into this string; a plain local would leave the caller
  // with a dangling view. It is composed on the first call, and the language guarantees a single
  // initialisation even if several threads arrive together.
  static const std::string page = loopback_html_page(kTitle, kStyle, kBody);
  return page;
}

}  // namespace zem::signin
