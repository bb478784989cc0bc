// Publishing one rendered picture to an Instagram professional account's
// feed: prepared as a feed JPEG, stored through the account service's relay
// for a public address, then a Graph image container and its publish. The
// outcome is always an InstagramPublishResult.
#pragma once

#include <string>

#include "ipc/event_sink.hpp"
#include "publishing/instagram_video.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

struct InstagramImagePost {
  std::string zem_token;
  std::string image_path;
  std::string caption;
  std::string access_token;
  std::string ig_user_id;
};

// Sends "instagram-publish-progress" with "uploading-image" and
// "publishing-image". Once the Graph steps have run, the relay copy is
// deleted, and so is the picture when it lies in the publish work folder
// (a file of the user's elsewhere is never touched).
InstagramPublishResult publish_instagram_image(const PublishEnv& env, ipc::EventSink& events,
                                               const InstagramImagePost& post);

}  // namespace zem::publishing
