// Binds the Google sign-in commands into the dispatcher's registry.
#include "signin/register_commands.hpp"

#include "platform/window_host.hpp"
#include "signin/google_signin.hpp"

namespace zem::signin {

using ipc::CommandContext;

namespace {

// The sign-in finished in the browser: bring the app back in front of the
// user and tell its pages. Without a main window neither happens.
void announce_sign_in(const std::weak_ptr<ipc::AppHandle>& weak_app) {
  // The callback runs on the listener's thread and may come after the app has gone; the lock keeps
  // the app alive for the rest of this function or ends it here.
  auto app = weak_app.lock();
  if (!app) return;
  auto host = app->services().get<platform::WindowHost>();
  if (!host || !host->has_window("main")) return;
  platform::bring_forward(*host, "main", false);
  // The event carries no code, only the news that one has been stored. A page gets the value
  // itself through poll_google_oauth_token.
  app->emit("zemra:auth-success", Json(nullptr));
}

// Null tells a polling page that nothing has arrived yet, which is a normal answer and not a
// command failure.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Each handler reads the settings when it is called, so a changed client id or time limit applies
// to the next call without binding again. A missing or unusable argument ends a handler early
// through ZEM_TRY, before any listener is started or request sent.
void register_commands(ipc::CommandRegistry& registry) {
  registry.bind("get_google_desktop_client_id", [](CommandContext& ctx) -> Result<Json> {
    return Json(GoogleOAuthConfig::from(ctx.app().settings()).client_id);
  });
  registry.bind("start_google_oauth_server", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.arg<std::string>("state"));
    LoopbackListenerOptions options;
    options.lifetime = GoogleOAuthConfig::from(ctx.app().settings()).listener_lifetime;
    // The callback is stored with the listener, so it holds a weak pointer: a shared one would
    // keep the app alive for as long as the listener exists.
    std::weak_ptr<ipc::AppHandle> app = ctx.call().app;
    // Starting again replaces a sign-in still in progress, since the process has one GoogleSignIn.
    // The answer is the port the new listener took.
    auto port = ZEM_TRY(google_sign_in().start(std::move(state), std::move(options), [app] { announce_sign_in(app); }));
    return Json(port);
  });
  registry.bind("poll_google_oauth_token",
                [](CommandContext&) -> Result<Json> { return optional_text(google_sign_in().code()); });
  registry.bind("poll_google_oauth_error",
                [](CommandContext&) -> Result<Json> { return optional_text(google_sign_in().error()); });
  registry.bind("exchange_google_code", [](CommandContext& ctx) -> Result<Json> {
    auto code = ZEM_TRY(ctx.arg<std::string>("code"));
    // The verifier may be absent; the exchange then leaves its field out of the form.
    auto verifier = ZEM_TRY(ctx.opt_arg<std::string>("codeVerifier"));
    auto redirect_uri = ZEM_TRY(ctx.arg<std::string>("redirectUri"));
    return Json(ZEM_TRY(exchange_google_code(GoogleOAuthConfig::from(ctx.app().settings()), code, redirect_uri, verifier)));
  });
  // Connecting Google for YouTube and Drive: the addresses and which of the
  // OAuth client's settings are set (never the secret itself).
  registry.bind("google_connect_settings", [](CommandContext& ctx) -> Result<Json> {
    auto c = GoogleConnectSettings::from(ctx.app().settings());
    Json j = Json::object();
    j["clientId"] = c.client_id;
    j["clientSecretSet"] = c.client_secret_set;
    j["authorizeUrl"] = c.authorize_url;
    j["apiBase"] = c.api_base;
    j["tokenUrl"] = c.token_url;
    return j;
  });
  registry.bind("exchange_google_service_code", [](CommandContext& ctx) -> Result<Json> {
    auto service = ZEM_TRY(ctx.arg<std::string>("service"));
    auto code = ZEM_TRY(ctx.arg<std::string>("code"));
    auto redirect_uri = ZEM_TRY(ctx.arg<std::string>("redirectUri"));
    auto verifier = ZEM_TRY(ctx.opt_arg<std::string>("codeVerifier"));
    // The tokens and the account arrive together or not at all: if the account lookup fails after
    // a successful exchange, the command fails and returns no tokens.
    auto login = ZEM_TRY(exchange_google_service_code(ctx.app().settings(), service, code, redirect_uri, verifier));
    Json j = Json::object();
    j["accessToken"] = login.access_token;
    j["refreshToken"] = login.refresh_token;
    j["scope"] = login.scope;
    j["accountId"] = login.account_id;
    j["accountName"] = login.account_name;
    j["clientId"] = login.client_id;
    j["clientSecret"] = login.client_secret;
    return j;
  });
}

}  // namespace zem::signin
