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

}  // namespace zem::publishing
