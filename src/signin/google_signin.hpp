// Google sign-in for the desktop: a loopback listener receives the
// authorization code from the page it serves, and the code is traded for
// Google's identity token at the token endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/loopback_listener.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace zem::signin {

// The listener's answers (the shared ones of the loopback listener, and the
// error answer with its length).
inline constexpr std::string_view kGooglePreflightAnswer = kLoopbackPreflight;
inline constexpr std::string_view kGoogleCodeAnswer = kLoopbackJsonOk;
inline constexpr std::string_view kGoogleBadRequestAnswer = kLoopbackBadRequest;
inline constexpr std::string_view kGoogleErrorAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";

// The code and error slots and the one listener of the sign-in in progress.
class GoogleSignIn {
 public:
  using OnCode = std::function<void()>;

  // Stops the previous listener, clears both slots, keeps `state` and opens
  // a new listener; answers its port. `on_code` runs on the listener's
  // thread after a code was stored.
  Result<std::uint16_t> start(std::string state, LoopbackListenerOptions options, OnCode on_code);
  std::optional<std::string> code() const;
  std::optional<std::string> error() const;
  void stop();

 private:
  LoopbackReply handle(const LoopbackRequest& request, const OnCode& on_code);

  mutable std::mutex mu_;
  std::optional<std::string> code_, error_;
  std::string expected_state_;
  CurrentLoopbackListener listener_;
};

// The sign-in of the process.
GoogleSignIn& google_sign_in();

struct GoogleOAuthConfig {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> token_endpoint;
  std::chrono::milliseconds exchange_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds listener_lifetime{std::chrono::seconds(35)};

  static GoogleOAuthConfig from(const Settings& settings);
};

// Google's identity token for `code`, or the exchange's failure text.
Result<std::string> exchange_google_code(const GoogleOAuthConfig& config, std::string_view code,
                                         std::string_view redirect_uri,
                                         const std::optional<std::string>& code_verifier);

// Connecting Google for YouTube and Drive (not the product sign-in): where
// the browser asks the user, and the API the connected account is read
// from. Each address is a setting with the provider's public default.
struct GoogleConnectSettings {
  std::string client_id;          // "google_desktop_client_id"
  bool client_secret_set = false;  // "google_desktop_client_secret"
  std::string authorize_url;      // "google_oauth_authorize_url"
  std::string token_url;          // "google_token_endpoint"
  std::string api_base;           // "google_api_host"

  static GoogleConnectSettings from(const Settings& settings);
};

// The tokens of a Google connect and the account they belong to: for
// "youtube" its channel (channels.list mine=true), otherwise the Drive
// user (about.get). The OAuth client travels with the tokens so the saved
// login can renew itself.
struct GoogleServiceLogin {
  std::string access_token, refresh_token, scope;
  std::string account_id, account_name;
  std::string client_id, client_secret;
};
Result<GoogleServiceLogin> exchange_google_service_code(const Settings& settings, std::string_view service,
                                                        std::string_view code, std::string_view redirect_uri,
                                                        const std::optional<std::string>& code_verifier);

}  // namespace zem::signin
