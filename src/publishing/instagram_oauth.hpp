// The Instagram sign-in callback: a loopback listener the provider's
// redirect reaches; its page posts the code and the state back, the
// listener keeps the code only with the state the web view put into the
// authorisation address, and the web view collects both.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/loopback_listener.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace zem::publishing {

std::string_view instagram_connect_page();

struct InstagramOAuthCode {
  std::string code;
  std::optional<std::string> state;  // the state of the connect in progress
  Json to_json() const;
};

class InstagramOAuthCallback {
 public:
  // Stops the previous listener, empties the slot, keeps `state` (the one
  // the web view put into the authorisation address) and opens a new
  // listener; answers its port. Only a code posted with that state fills
  // the slot and ends the listener.
  Result<std::uint16_t> start(std::string state, LoopbackListenerOptions options);
  std::optional<InstagramOAuthCode> code() const;
  void stop();

 private:
  LoopbackReply handle(const LoopbackRequest& request);

  mutable std::mutex mu_;
  std::optional<InstagramOAuthCode> code_;
  std::string expected_state_;
  CurrentLoopbackListener listener_;
};

InstagramOAuthCallback& instagram_oauth_callback();

// How long a listener waits for the browser (the setting
// "instagram_oauth_wait_seconds").
std::chrono::milliseconds instagram_oauth_lifetime(const Settings& settings);

// Connecting Instagram through the user's own Meta app: where the browser
// asks the user, where the code is traded, the Graph API the account is read
// from (each a setting with Meta's public default), and the app's id and
// whether its secret is set ("instagram_app_id", "instagram_app_secret").
struct InstagramConnectSettings {
  std::string app_id;
  bool app_secret_set = false;
  std::string dialog_url;  // "instagram_oauth_dialog_url"
  std::string token_url;   // "instagram_oauth_token_url"
  std::string graph_base;  // "instagram_graph_base", with its version path

  static InstagramConnectSettings from(const Settings& settings);
  Json to_json() const;
};

struct InstagramConnectedAccount {
  std::string access_token, ig_user_id, ig_username, page_name;
  Json to_json() const;
};

// Trades the code for a user token, makes it a long-lived one, and finds the
// Instagram professional account linked to one of the user's Facebook Pages.
// `app_id` / `app_secret`: typed in the form; blank ones come from settings.
Result<InstagramConnectedAccount> exchange_instagram_code(const Settings& settings, std::string_view code,
                                                          std::string_view redirect_uri, std::string app_id,
                                                          std::string app_secret);

}  // namespace zem::publishing
