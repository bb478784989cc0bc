// Posting a finished video to a Facebook Page in one multipart request to
// the Graph API's video host, with the Page's access token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/result.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

struct FacebookVideoRequest {
  std::string page_access_token;
  std::string page_id;
  std::string video_path;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> place;
};

// The file name the "source" part carries: the path's last component when
// it is valid UTF-8, else "video.mp4".
std::string facebook_source_name(std::string_view video_path);

// `rudo_facebook_video`: {platform, id, url}. The token travels only as the
// form's "access_token" part.
Result<Json> post_facebook_video(const PublishEnv& env, const FacebookVideoRequest& request);

}  // namespace zem::publishing

namespace zem {
template <>
struct JsonDecode<publishing::FacebookVideoRequest> {
  static std::string expected() { return "struct FacebookVideoRequest"; }
  static Result<publishing::FacebookVideoRequest> decode(const Json& v);
};
}  // namespace zem
