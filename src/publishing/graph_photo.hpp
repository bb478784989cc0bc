// Posting an edited picture unchanged: to an Instagram business account
// through the account service's relay and the Graph API, or to a Facebook
// Page in one multipart request. Failures reject the call with one sentence.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/result.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

struct InstagramPhotoRequest {
  std::string access_token;
  std::string account_id;
  std::string zem_token;
  std::string image_path;
  std::optional<std::string> caption;
  std::optional<std::string> location_id;
  std::optional<std::string> api_base;
};

struct FacebookPhotoRequest {
  std::string page_access_token;
  std::string page_id;
  std::string image_path;
  std::optional<std::string> message;
  std::optional<std::string> place;
};

// "{label} failed (HTTP {code} {reason}): {detail}", the detail taken from
// error.error_user_msg, else error.message, else "no detail".
std::string photo_failure_message(const Reply& reply, std::string_view label);

// image_url, caption, access_token and, when there is one, location_id.
std::vector<std::pair<std::string, std::string>> photo_container_fields(const std::string& image_url,
                                                                        const std::string& caption,
                                                                        const std::string& token,
                                                                        const std::string& location);

// The request's base when it names one of the allowed https bases (or the
// configured one), the configured base when it names none.
Result<std::string> account_service_base(const PublishHosts& hosts, const std::optional<std::string>& api_base);

// `rudo_instagram_photo` and `rudo_facebook_photo`: {platform, id, url}.
Result<Json> post_instagram_photo(const PublishEnv& env, const InstagramPhotoRequest& request);
Result<Json> post_facebook_photo(const PublishEnv& env, const FacebookPhotoRequest& request);

}  // namespace zem::publishing

namespace zem {
template <>
struct JsonDecode<publishing::InstagramPhotoRequest> {
  static std::string expected() { return "struct InstagramPhotoRequest"; }
  static Result<publishing::InstagramPhotoRequest> decode(const Json& v);
};
template <>
struct JsonDecode<publishing::FacebookPhotoRequest> {
  static std::string expected() { return "struct FacebookPhotoRequest"; }
  static Result<publishing::FacebookPhotoRequest> decode(const Json& v);
};
}  // namespace zem
