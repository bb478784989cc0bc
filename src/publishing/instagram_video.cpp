/*
 * Publishes a local video by way of a public copy: run() uploads the file to the relay, hands the
 * relay's address to container_and_publish(), and then deletes the copy whatever came of it.
 * container_and_publish() creates the container, polls it and publishes it, passing the media id
 * back. Both return a Result, which publish_instagram_video() turns into an InstagramPublishResult
 * with the tokens masked in an error. Two progress events mark the start of the upload and of the
 * work on the container.
 */
#include "publishing/instagram_video.hpp"

#include <fmt/format.h>

#include "publishing/account_service.hpp"

namespace zem::publishing {

namespace {

// 30 checks at the default status_wait of 5000 ms are 150 s, the 2.5 minutes in the message below;
// the two belong together.
constexpr int kStatusChecks = 30;
constexpr char kStillProcessing[] =
    "Instagram is still processing the video after 2.5 minutes \u2014 try publishing again shortly, the container "
    "may still finish on its own.";

void progress(ipc::EventSink& events, const char* stage) {
  Json payload = Json::object();
  payload["stage"] = stage;
  events.emit("instagram-publish-progress", payload);
}

// Steps 6 to 8: container, status checks, publish. The media id or the message.
Result<std::string> container_and_publish(const PublishClient& client, const PublishEnv& env,
                                          const InstagramVideoPost& post, const std::string& video_url) {
  // This base carries its version path (the default ends in /v23.0), so only the user and the
  // action are appended.
  const std::string graph = env.hosts.instagram_graph;
  const std::string user = path_segment(post.ig_user_id);
  Outgoing create;
  create.method = "POST";
  create.url = graph + "/" + user + "/media";
  create.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  create.body = form_encode({{"media_type", "REELS"},
                             {"video_url", video_url},
                             {"caption", post.caption},
                             {"access_token", post.access_token}});
  create.timeout = env.limit("instagram_container_timeout_secs", 60);
  auto created = client.send(create);
  if (auto* failed = std::get_if<SendFailure>(&created))
    return fail("Instagram container creation failed: {}", failed->message);
  // The HTTP status is not consulted: an id in the body means success, and without one the Graph
  // error text, or the fallback, becomes the message.
  const Json container = json_or_null(std::get<Reply>(created).body);
  auto container_id = text_member(container, "id");
  if (!container_id) return Error(graph_error_message(container, "Instagram rejected the video container"));
  // The id becomes part of the next addresses: nothing but an id may pass.
  if (!is_container_id(*container_id)) return fail("Instagram returned a media container id that cannot be used.");

  bool finished = false;
  for (int check = 0; check < kStatusChecks && !finished; ++check) {
    env.wait(env.status_wait);
    Outgoing status;
    status.url = graph + "/" + *container_id + "?fields=status_code&access_token=" + url_encode(post.access_token);
    status.timeout = env.limit("instagram_status_timeout_secs", 30);
    auto checked = client.send(status);
    if (auto* failed = std::get_if<SendFailure>(&checked))
      return fail("Instagram status check failed: {}", failed->message);
    // A reply without a readable status_code yields an empty optional, which equals neither text,
    // so the loop waits for the next check.
    const auto code = text_member(json_or_null(std::get<Reply>(checked).body), "status_code");
    if (code == "FINISHED") finished = true;
    else if (code == "ERROR") return fail("Instagram failed to process the video");
  }
  if (!finished) return fail(kStillProcessing);

  Outgoing publish;
  publish.method = "POST";
  publish.url = graph + "/" + user + "/media_publish";
  publish.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  publish.body = form_encode({{"creation_id", *container_id}, {"access_token", post.access_token}});
  publish.timeout = env.limit("instagram_publish_timeout_secs", 60);
  auto published = client.send(publish);
  if (auto* failed = std::get_if<SendFailure>(&published)) return fail("Instagram publish failed: {}", failed->message);
  const Json answer = json_or_null(std::get<Reply>(published).body);
  auto media_id = text_member(answer, "id");
  if (!media_id) return Error(graph_error_message(answer, "Instagram publish failed"));
  return *media_id;
}

Result<std::string> run(const PublishEnv& env, ipc::EventSink& events, const InstagramVideoPost& post) {
  progress(events, "uploading");
  if (env.hosts.account_service.empty()) return fail(kNoAccountServer);
  auto file = open_upload_file(post.video_path);
  if (!file) return fail("Could not read the rendered video at {}: {}", post.video_path, file.message());
  const auto client = ZEM_TRY(publish_http_client(env));
  auto uploaded = relay_upload(client, env, post.zem_token, RelayFile{"video", "reel.mp4", "video/mp4", *file},
                               env.limit("instagram_upload_timeout_secs", 180));
  if (auto* failed = std::get_if<RelayFailure>(&uploaded)) {
    // kNoAddress and kUnreadable pass their detail on as it is, transport failures and refusals
    // get a prefix, and kNoUrl leaves the switch for the return below.
    switch (failed->kind) {
      case RelayFailure::kNoAddress: return Error(failed->detail);
      case RelayFailure::kTransport:
      case RelayFailure::kRefused: return fail("Video upload failed: {}", failed->detail);
      case RelayFailure::kUnreadable: return Error(failed->detail);
      case RelayFailure::kNoUrl: break;
    }
    return fail("Upload response was missing a url");
  }
  const auto relay = std::get<RelayUpload>(uploaded);
  progress(events, "publishing");
  // The outcome is kept before the relay copy is deleted: the container is made from relay.url, so
  // the copy has to last until the polling is over. The deletion runs after a failure too, and its
  // result does not alter the outcome.
  auto outcome = container_and_publish(client, env, post, relay.url);
  relay_delete(client, env, post.zem_token, relay.id, env.limit("instagram_relay_delete_timeout_secs", 15));
  return outcome;
}

}  // namespace

Json InstagramPublishResult::to_json() const {
  // The three keys are present in success and failure alike, with null for what is unset.
  Json out = Json::object();
  out["success"] = success;
  out["permalink"] = permalink ? Json(*permalink) : Json();
  out["error"] = error ? Json(*error) : Json();
  return out;
}

std::string graph_error_message(const Json& answer, const std::string& fallback) {
  // {"error":{"message":"Bad id"}} gives Bad id; an error that is plain text, or a message that is
  // a number, gives the fallback.
  const Json* message = find_member(answer, {"error", "message"});
  return message && message->is_string() ? message->get<std::string>() : fallback;
}

InstagramPublishResult publish_instagram_video(const PublishEnv& env, ipc::EventSink& events,
                                               const InstagramVideoPost& post) {
  auto outcome = run(env, events, post);
  InstagramPublishResult result;
  if (outcome) {
    result.success = true;
    result.permalink = *outcome;
  } else {
    // Both tokens went into requests whose replies may echo them. hide_secrets() skips values
    // under 8 characters, so an empty token is simply ignored.
    result.error = hide_secrets(outcome.message(), {post.zem_token, post.access_token});
  }
  return result;
}

}  // namespace zem::publishing
