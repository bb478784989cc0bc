/*
 * Publishing runs as one chain in run(): read the file, turn it into a feed JPEG, upload that to
 * the relay, then hand the relay's address to two Graph calls. Any step that fails ends the chain
 * with its message. publish_instagram_image wraps the chain and folds either outcome into a result
 * object, so its caller has no error branch to handle.
 */
#include "publishing/instagram_image.hpp"

#include "core/sys_error.hpp"
#include "media/rudo_publish.hpp"
#include "publishing/account_service.hpp"
#include "publishing/instagram_jpeg.hpp"

namespace zem::publishing {

namespace {

void progress(ipc::EventSink& events, const char* stage) {
  Json payload = Json::object();
  payload["stage"] = stage;
  events.emit("instagram-publish-progress", payload);
}

// Success is judged by a text "id" in the answer, which is handed back. An answer without one,
// including a body that is not JSON, becomes an error built from that answer, with `fallback` for
// the wording. A request that could not be sent is reported under `transport_context` instead.
Result<std::string> graph_post(const PublishClient& client, const PublishEnv& env, const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& fields,
                               std::string_view transport_context, const std::string& fallback) {
  Outgoing req;
  req.method = "POST";
  req.url = env.hosts.instagram_graph + path;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = form_encode(fields);
  req.timeout = env.limit("instagram_graph_timeout_secs", 60);
  auto sent = client.send(req);
  if (auto* failed = std::get_if<SendFailure>(&sent)) return fail("{}: {}", transport_context, failed->message);
  const Json answer = json_or_null(std::get<Reply>(sent).body);
  auto id = text_member(answer, "id");
  if (!id) return Error(graph_error_message(answer, fallback));
  return *id;
}

// The id of the container made by the first call is the creation_id of the second. If the
// container is refused, ZEM_TRY returns there and nothing is published.
Result<std::string> graph_steps(const PublishClient& client, const PublishEnv& env, const InstagramImagePost& post,
                                const std::string& image_url) {
  const std::string user = "/" + path_segment(post.ig_user_id);
  auto creation = ZEM_TRY(graph_post(client, env, user + "/media",
                                     {{"image_url", image_url}, {"caption", post.caption}, {"access_token", post.access_token}},
                                     "Instagram image container creation failed", "Instagram rejected the image container"));
  return graph_post(client, env, user + "/media_publish", {{"creation_id", creation}, {"access_token", post.access_token}},
                    "Instagram image publish failed", "Instagram did not confirm the image publication");
}

Result<std::string> run(const PublishEnv& env, ipc::EventSink& events, const InstagramImagePost& post) {
  progress(events, "uploading-image");
  // Checked before the file is read, so a missing server setting costs no decoding or encoding
  // work.
  if (env.hosts.account_service.empty()) return fail(kNoAccountServer);
  auto read = read_file_capped(post.image_path, kMaxPostImageBytes);
  if (!read) return fail("Could not read the rendered image: {}", read.message());
  // The read itself succeeded but gave no content, which is reported with the system's text for a
  // missing file.
  if (!*read) return fail("Could not read the rendered image: {}", os_error_text(ENOENT));
  const auto jpeg = ZEM_TRY(prepare_instagram_jpeg(**read));

  const auto client = ZEM_TRY(publish_http_client(env));
  auto chunk = memory_upload_file(jpeg);
  if (!chunk) return fail(kJpegEncodeMessage);
  auto uploaded = relay_upload(client, env, post.zem_token, RelayFile{"image", "post.jpg", "image/jpeg", *chunk},
                               env.limit("instagram_image_upload_timeout_secs", 90));
  if (auto* failed = std::get_if<RelayFailure>(&uploaded)) {
    switch (failed->kind) {
      case RelayFailure::kNoAddress: return Error(failed->detail);
      case RelayFailure::kTransport:
      case RelayFailure::kRefused: return fail("Image upload failed: {}", failed->detail);
      case RelayFailure::kUnreadable: return Error(failed->detail);
      // This kind has no detail to pass on; it leaves the switch for the fixed sentence below.
      case RelayFailure::kNoUrl: break;
    }
    return fail("Upload response was missing a url");
  }
  const auto relay = std::get<RelayUpload>(uploaded);
  progress(events, "publishing-image");
  auto outcome = graph_steps(client, env, post, relay.url);
  // The outcome is held back until both clean-ups have run, so they happen after a Graph failure
  // too. The relay copy has to outlive graph_steps, because Instagram fetches the picture from
  // relay.url. The returns further up skip both clean-ups and leave the staged picture in place.
  relay_delete(client, env, post.zem_token, relay.id, env.limit("instagram_relay_delete_timeout_secs", 15));
  // Only a picture the app staged for publishing is removed.
  (void)media::cleanup_publish_files({post.image_path}, env.folders);
  return outcome;
}

}  // namespace

InstagramPublishResult publish_instagram_image(const PublishEnv& env, ipc::EventSink& events,
                                               const InstagramImagePost& post) {
  auto outcome = run(env, events, post);
  InstagramPublishResult result;
  if (outcome) {
    result.success = true;
    result.permalink = *outcome;
  } else {
    // Both tokens travelled in requests, and a failure text may quote part of one, so they are
    // masked before the message leaves.
    result.error = hide_secrets(outcome.message(), {post.zem_token, post.access_token});
  }
  return result;
}

}  // namespace zem::publishing
