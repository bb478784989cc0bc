/*
 * Runs the Google authorization code flow from the local listener to the tokens. start() stores
 * the expected state and opens the listener, whose requests go to handle(); that fills the code or
 * the error slot, which other threads read through code() and error(). The slots and the state
 * share one mutex. The two exchange functions use none of this: each takes a code as an argument
 * and trades it at the token endpoint, one for an identity token, the other for service tokens
 * plus the account they belong to.
 */
#include "signin/google_signin.hpp"

#include <fmt/format.h>

#include "core/http_client.hpp"
#include "core/http_url.hpp"
#include "core/json.hpp"
#include "signin/google_page.hpp"

namespace zem::signin {

namespace {

// The markers have no blank after the colon because the page builds its bodies with
// JSON.stringify, which writes {"code":"abc","state":"xyz"} in just that form. A change to how the
// page writes its bodies has to be matched here.
constexpr std::string_view kCodeMarker = "\"code\":\"";
constexpr std::string_view kErrorMarker = "\"error\":\"";
constexpr std::string_view kStateMarker = "\"state\":\"";


// A missing member, a member of another type and a body that is no object all give an empty
// string, so callers need a single test for "nothing usable".
std::string text_member(const Json& body, const char* name) {
  if (!body.is_object()) return {};
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What a Google answer says went wrong: its error description, its error
// text or its error object's message.
std::string google_error_text(const Json& body) {
  // Google's answers come in two shapes. {"error":"invalid_grant","error_description":"Bad
  // Request"} gives "Bad Request", while {"error":{"message":"Not allowed"}} yields nothing in the
  // first two steps, as its error is no string, and gives "Not allowed" in the third.
  std::string why = text_member(body, "error_description");
  if (why.empty()) why = text_member(body, "error");
  if (why.empty() && body.is_object()) {
    auto it = body.find("error");
    if (it != body.end() && it->is_object()) why = text_member(*it, "message");
  }
  return why;
}

// Trailing slashes are dropped because callers append paths that begin with one: "host//" becomes
// "host". A value of slashes alone ends up empty and so takes the fallback, as an unset one does.
std::string setting_or(const Settings& settings, const char* key, std::string_view fallback) {
  auto value = settings.text_opt(key).value_or("");
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value.empty() ? std::string(fallback) : value;
}

// A JSON answer of Google with a success status, or what Google said.
Result<Json> google_json(const HttpRequest& request, std::string_view what) {
  auto response = http_request(request);
  if (!response) return fail("{} failed: {}", what, response.message());
  auto body = parse_json(response->body);
  // The status is tested before the body's readability, so an error answer that is not JSON still
  // reports its HTTP number, with "no detail" as the reason.
  if (response->status < 200 || response->status >= 300) {
    std::string why = body ? google_error_text(*body) : std::string();
    return fail("{} failed (HTTP {}): {}", what, response->status, why.empty() ? "no detail" : why);
  }
  // Callers use find() on the result without testing its type, so a success answer that is an
  // array or a plain value has to fail here.
  if (!body || !body->is_object()) return fail("{} failed: Google's answer is not readable", what);
  return std::move(*body);
}

}  // namespace

Result<std::uint16_t> GoogleSignIn::start(std::string state, LoopbackListenerOptions options, OnCode on_code) {
  options.bind_failed_prefix = "OAuth server bind failed: ";
  options.port_failed_text = "Cannot get OAuth server port";
  // The request handler keeps `this` and runs on the listener's thread, so the object must outlive
  // its listener. The last lambda captures by reference and is meant to run within this call only.
  return listener_.restart(
      std::move(options),
      [this, on_code = std::move(on_code)](const LoopbackRequest& r) { return handle(r, on_code); },
      [&]() -> Status {
        std::lock_guard lock(mu_);
        // Both slots are emptied so that polling during the new sign-in cannot pick up the result
        // of the previous one. This comes before the length check, so a state that fails it still
        // leaves no old code behind.
        code_.reset();
        error_.reset();
        expected_state_ = state;
        return check_oauth_state_length(state);
      });
}

// Routes one request. The replies to an accepted code or failure carry `true`, which ends the
// sign-in; refusals, the preflight and the page leave it out, so the listener goes on waiting.
LoopbackReply GoogleSignIn::handle(const LoopbackRequest& request, const OnCode& on_code) {
  if (request.method == "OPTIONS") return {std::string(kGooglePreflightAnswer)};
  if (request.method == "POST" && request.path == "/token") {
    auto code = extract_quoted_value(request.body, kCodeMarker);
    auto state = extract_quoted_value(request.body, kStateMarker);
    {
      // The state comparison and the store happen under one lock, so a restart cannot swap the
      // expected state between them. The block ends before on_code() runs: the mutex is not
      // recursive, and a callback that reads code() would otherwise lock up.
      std::lock_guard lock(mu_);
      if (!code || !state || !same_oauth_state(*state, expected_state_)) return {std::string(kGoogleBadRequestAnswer)};
      code_ = *code;
    }
    if (on_code) on_code();
    return {std::string(kGoogleCodeAnswer), true};
  }
  if (request.method == "POST" && request.path == "/failed") {
    // Ends the sign-in as a code does, so it needs the state as a code does:
    // any page could post a failure and stop the real sign-in otherwise.
    auto error = extract_quoted_value(request.body, kErrorMarker);
    auto state = extract_quoted_value(request.body, kStateMarker);
    {
      std::lock_guard lock(mu_);
      if (!state || !same_oauth_state(*state, expected_state_)) return {std::string(kGoogleBadRequestAnswer)};
      // A failure with the right state but no error text still counts, so that whoever polls
      // error() sees the sign-in end.
      error_ = error ? *error : "unknown_error";
    }
    return {std::string(kGoogleErrorAnswer), true};
  }
  // The browser's return from Google lands here, with the result in its query. Nothing is read
  // from that request; the page's script sends the values back as a post.
  return {loopback_page_answer(google_sign_in_page())};
}

// Gives a copy taken under the lock. Reading does not empty the slot, so repeated polls see the
// same code until the next start().
std::optional<std::string> GoogleSignIn::code() const {
  std::lock_guard lock(mu_);
  return code_;
}

std::optional<std::string> GoogleSignIn::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

// Leaves the slots alone: a code or error that was already stored can still be read afterwards.
void GoogleSignIn::stop() { listener_.stop(); }

GoogleSignIn& google_sign_in() {
  static auto* sign_in = new GoogleSignIn();  // lives to the process's end with its listener
  return *sign_in;
}

GoogleOAuthConfig GoogleOAuthConfig::from(const Settings& settings) {
  GoogleOAuthConfig c;
  c.client_id = settings.text_opt("google_desktop_client_id").value_or("");
  c.client_secret = settings.text_opt("google_desktop_client_secret");
  c.token_endpoint = settings.text_opt("google_token_endpoint");
  // The lower bound of 1 keeps a setting of 0 or -5 from producing a zero or negative time span;
  // both become one second.
  c.exchange_timeout = std::chrono::seconds(std::max<std::int64_t>(1, settings.integer("google_token_exchange_seconds", 30)));
  c.listener_lifetime = std::chrono::seconds(std::max<std::int64_t>(1, settings.integer("google_oauth_wait_seconds", 35)));
  return c;
}

// Success is judged by the presence of a string id_token, not by the HTTP status. An answer such
// as {"error":"invalid_grant"} therefore falls through to the end and is reported as "No id_token:
// invalid_grant".
Result<std::string> exchange_google_code(const GoogleOAuthConfig& config, std::string_view code,
                                         std::string_view redirect_uri,
                                         const std::optional<std::string>& code_verifier) {
  if (config.client_id.empty()) return fail("Token exchange failed: the setting google_desktop_client_id is not set");
  if (!config.token_endpoint || config.token_endpoint->empty())
    return fail("Token exchange failed: the setting google_token_endpoint is not set");
  // Checked before the request is built, since the form carries the authorization code and perhaps
  // the client secret.
  if (!secret_may_travel_to(*config.token_endpoint))
    return fail("Token exchange failed: the token endpoint must be an https address");

  HttpRequest request;
  request.method = "POST";
  request.url = *config.token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  std::string& form = request.body;
  // Appends name=value with "&" between pairs. Only the value is encoded, as the names are
  // literals here: without that, a value "a&b" would be read as the start of another field.
  auto field = [&form](std::string_view name, std::string_view value) {
    if (!form.empty()) form += '&';
    form.append(name).append("=").append(url_encode(value));
  };
  field("client_id", config.client_id);
  if (config.client_secret) field("client_secret", *config.client_secret);
  field("code", code);
  field("grant_type", "authorization_code");
  field("redirect_uri", redirect_uri);
  if (code_verifier && !code_verifier->empty()) field("code_verifier", *code_verifier);
  request.timeout = config.exchange_timeout;
  // Caps the answer at 1 MiB (1,048,576 bytes).
  request.max_response_bytes = 1u << 20;

  auto response = http_request(request);
  if (!response) return fail("Token exchange failed: {}", response.message());
  auto body = parse_json(response->body);
  if (!body) return fail("Token parse failed: {}", body.message());
  if (body->is_object()) {
    auto it = body->find("id_token");
    if (it != body->end() && it->is_string()) return it->get<std::string>();
  }
  std::string why = text_member(*body, "error_description");
  if (why.empty()) why = text_member(*body, "error");
  return fail("No id_token: {}", why.empty() ? "unknown error" : why);
}

GoogleConnectSettings GoogleConnectSettings::from(const Settings& settings) {
  GoogleConnectSettings c;
  c.client_id = settings.text_opt("google_desktop_client_id").value_or("");
  // Only whether a secret is present is kept, and an empty one counts as not set.
  c.client_secret_set = !settings.text_opt("google_desktop_client_secret").value_or("").empty();
  c.authorize_url = setting_or(settings, "google_oauth_authorize_url", "https://accounts.google.com/o/oauth2/v2/auth");
  c.token_url = setting_or(settings, "google_token_endpoint", "https://oauth2.googleapis.com/token");
  c.api_base = setting_or(settings, "google_api_host", "https://www.googleapis.com");
  return c;
}

Result<GoogleServiceLogin> exchange_google_service_code(const Settings& settings, std::string_view service,
                                                        std::string_view code, std::string_view redirect_uri,
                                                        const std::optional<std::string>& code_verifier) {
  const auto where = GoogleConnectSettings::from(settings);
  GoogleServiceLogin login;
  login.client_id = where.client_id;
  login.client_secret = settings.text_opt("google_desktop_client_secret").value_or("");
  if (login.client_id.empty())
    return fail("Connecting Google needs your OAuth client: set google_desktop_client_id in settings.json.");
  if (!secret_may_travel_to(where.token_url)) return fail("The setting google_token_endpoint must be an https address.");
  // Both addresses are checked before the first request, because the API host later receives the
  // access token. An authorization code works once, so finding a bad host only after the exchange
  // would cost the user a new sign-in.
  if (!secret_may_travel_to(where.api_base)) return fail("The setting google_api_host must be an https address.");

  HttpRequest exchange;
  exchange.method = "POST";
  exchange.url = where.token_url;
  exchange.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto field = [&exchange](std::string_view name, std::string_view value) {
    if (!exchange.body.empty()) exchange.body += '&';
    exchange.body.append(name).append("=").append(url_encode(value));
  };
  field("client_id", login.client_id);
  if (!login.client_secret.empty()) field("client_secret", login.client_secret);
  field("code", code);
  field("grant_type", "authorization_code");
  field("redirect_uri", redirect_uri);
  if (code_verifier && !code_verifier->empty()) field("code_verifier", *code_verifier);
  exchange.timeout = std::chrono::seconds(30);
  exchange.max_response_bytes = 1u << 20;
  auto tokens = ZEM_TRY(google_json(exchange, "Google's token exchange"));
  login.access_token = text_member(tokens, "access_token");
  login.refresh_token = text_member(tokens, "refresh_token");
  login.scope = text_member(tokens, "scope");
  // The access token is required for the account lookup below. The refresh token and scope may
  // stay empty without failing the connect.
  if (login.access_token.empty()) return fail("Google's token exchange gave no access token");

  HttpRequest who;
  who.headers = {{"Authorization", "Bearer " + login.access_token}};
  who.timeout = std::chrono::seconds(30);
  who.max_response_bytes = 1u << 20;
  // Only the exact text "youtube" takes this branch; other service names are looked up as Drive.
  if (service == "youtube") {
    who.url = where.api_base + "/youtube/v3/channels?part=snippet&mine=true";
    auto body = ZEM_TRY(google_json(who, "Reading your YouTube channel"));
    auto items = body.find("items");
    // The emptiness test also protects the access to element 0 below.
    if (items == body.end() || !items->is_array() || items->empty())
      return fail("This Google account has no YouTube channel. Create one on YouTube, then connect again.");
    const Json& first = (*items)[0];
    login.account_id = text_member(first, "id");
    auto snippet = first.find("snippet");
    // A channel without a snippet just has no name. The account id is what must exist, and it is
    // checked for both services at the end.
    if (snippet != first.end()) login.account_name = text_member(*snippet, "title");
  } else {
    who.url = where.api_base + "/drive/v3/about?fields=user";
    auto body = ZEM_TRY(google_json(who, "Reading your Google Drive account"));
    auto user = body.find("user");
    if (user == body.end() || !user->is_object()) return fail("Google Drive did not say whose account this is.");
    login.account_id = text_member(*user, "emailAddress");
    login.account_name = text_member(*user, "displayName");
  }
  if (login.account_id.empty()) return fail("Google did not say which account was connected.");
  return login;
}

}  // namespace zem::signin
