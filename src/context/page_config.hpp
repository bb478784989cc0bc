// The addresses the app's pages take from the user's settings: the account
// service and the other services that have no built-in address. The host
// hands them to every page it serves as `window.__ZEMORA_CONFIG__`, and the
// account service's origin joins what the page policy lets the page reach.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/settings.hpp"

namespace zem::context {

struct PageConfig {
  Json values = Json::object();       // page setting name → address
  std::vector<std::string> origins;   // for "connect-src": the account service's
  std::vector<std::string> warnings;  // settings that were set but refused
};

// `account_service_base` (and `account_service_fallback_base`) carry the
// user's sign-in token, so they are taken only as https, or plain http to
// this computer; the other entries are plain addresses.
PageConfig page_config(const Settings& settings);

}  // namespace zem::context
