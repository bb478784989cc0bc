/*
 * Builds the service addresses handed to the pages from a fixed list of settings. Each value is
 * trimmed, replaced by its built-in fallback when empty, then parsed; an address that carries the
 * token must also pass the check on where a secret may travel. A refused setting leaves a warning
 * and no value, and the loop goes on with the next one.
 */
#include "context/page_config.hpp"

#include <fmt/format.h>

#include "context/allowed_origins.hpp"
#include "core/http_url.hpp"

namespace zem::context {

namespace {

struct Entry {
  const char* page_key;
  const char* setting;
  bool carries_token;
  const char* fallback = "";
};

// Each service the pages reach that has no built-in address.
constexpr Entry kEntries[] = {
    {"apiBase", "account_service_base", true},
    {"apiFallbackBase", "account_service_fallback_base", true},
    {"tradedeskUrl", "tradedesk_url", false},
    {"flowServerBase", "flow_server_base", false},
    // Google's own page, shared with the connect forms of the publishing services.
    {"googleAuthEndpoint", "google_oauth_authorize_url", false, "https://accounts.google.com/o/oauth2/v2/auth"},
};

// White space goes before the slashes, so " host/base// " gives "host/base"; a value of only
// slashes comes back empty and counts as unset.
std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

PageConfig page_config(const Settings& settings) {
  PageConfig out;
  for (const Entry& e : kEntries) {
    std::string value = trimmed(settings.text_opt(e.setting).value_or(""));
    if (value.empty()) value = e.fallback;
    // Unset without a fallback is a normal state, so it gives no warning.
    if (value.empty()) continue;
    auto parts = parse_http_url(value);
    if (!parts) {
      out.warnings.push_back(fmt::format("{} is not an http(s) address; it is not used", e.setting));
      continue;
    }
    if (e.carries_token && !secret_may_travel_to(value)) {
      out.warnings.push_back(fmt::format(
          "{} must start with https:// (plain http only to this computer); it is not used", e.setting));
      continue;
    }
    out.values[e.page_key] = value;
    if (!e.carries_token) continue;
    // Two account addresses on the same origin add it once.
    if (auto origin = page_origin(value.substr(0, value.size() - parts->rest.size())))
      if (std::find(out.origins.begin(), out.origins.end(), *origin) == out.origins.end())
        out.origins.push_back(*origin);
  }
  return out;
}

}  // namespace zem::context
