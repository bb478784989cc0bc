// Uploading a finished video to the token owner's YouTube channel by the
// resumable upload of the YouTube Data API: one request opens a session
// with the metadata, a second one sends the bytes to the session address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/result.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

struct YoutubeUploadRequest {
  std::string access_token;
  // What renews the login when Google refuses an expired access token.
  std::optional<std::string> refresh_token, client_id, client_secret;
  std::string video_path;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> category_id;
  std::optional<std::string> privacy;
  std::optional<bool> made_for_kids;
  std::optional<bool> notify_subscribers;
  std::optional<std::string> default_language;
  std::optional<bool> paid_product_placement;
  std::optional<bool> contains_synthetic_media;
  std::optional<std::string> publish_at;
  std::optional<std::string> recording_date;
};

// The metadata rules, each on its own so they can be checked alone.
std::string youtube_title(std::string_view title);
std::string youtube_description(std::string_view description);
std::vector<std::string> youtube_tags(const std::vector<std::string>& tags);
std::string youtube_privacy(std::string_view privacy, std::string_view publish_at);
Json youtube_metadata(const YoutubeUploadRequest& request);

// `rudo_youtube_upload`: {platform, id, url, channelId, channelTitle,
// privacy, publishAt}. The file streams from disk; the byte upload carries
// no Authorization header (the session address is the authority).
Result<Json> youtube_upload(const PublishEnv& env, const YoutubeUploadRequest& request);

}  // namespace zem::publishing

namespace zem {
template <>
struct JsonDecode<publishing::YoutubeUploadRequest> {
  static std::string expected() { return "struct YoutubeUploadRequest"; }
  static Result<publishing::YoutubeUploadRequest> decode(const Json& v);
};
}  // namespace zem
