// Publishing one local video to an Instagram professional account as a
// reel in one call: the account service's relay stores the file and gives
// a public address, the Graph API makes a REELS container from it, is
// polled until the container is ready, and publishes it.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "ipc/event_sink.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

struct InstagramPublishResult {
  bool success = false;
  std::optional<std::string> permalink;  // the published media id
  std::optional<std::string> error;
  Json to_json() const;
};

struct InstagramVideoPost {
  std::string zem_token;
  std::string video_path;
  std::string caption;
  std::string access_token;
  std::string ig_user_id;
};

// "error"."message" of a Graph answer when it is a text, else `fallback`.
std::string graph_error_message(const Json& answer, const std::string& fallback);

// Always ends in a result; sends "instagram-publish-progress" with the
// stages "uploading" and "publishing" to `events`.
InstagramPublishResult publish_instagram_video(const PublishEnv& env, ipc::EventSink& events,
                                               const InstagramVideoPost& post);

}  // namespace zem::publishing
