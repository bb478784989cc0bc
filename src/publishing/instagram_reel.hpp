// Publishing a finished video as a reel straight through the Graph API: a
// container that expects a resumable upload, the bytes to the resumable
// upload host, processing checks, the publish and the post's permalink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/result.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

struct InstagramReelRequest {
  std::string access_token;
  std::string account_id;
  std::string video_path;
  std::optional<std::string> caption;
  std::optional<std::string> location_id;
  std::optional<std::uint64_t> thumb_offset_ms;
  std::optional<bool> share_to_feed;
};

// The container form, fields in the order the Graph API gets them.
std::vector<std::pair<std::string, std::string>> reel_container_form(const InstagramReelRequest& request,
                                                                     const std::string& token);

// `rudo_instagram_reel`: {platform, id, url}.
Result<Json> publish_instagram_reel(const PublishEnv& env, const InstagramReelRequest& request);

}  // namespace zem::publishing

namespace zem {
template <>
struct JsonDecode<publishing::InstagramReelRequest> {
  static std::string expected() { return "struct InstagramReelRequest"; }
  static Result<publishing::InstagramReelRequest> decode(const Json& v);
};
}  // namespace zem
