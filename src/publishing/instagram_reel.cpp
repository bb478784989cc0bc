/*
 * Turns a local video into a published reel with a chain of requests: create a container, send the
 * file's bytes to it, poll until it is finished, publish it, then ask for the post's link. run()
 * holds the chain and leaves at the first failure, except that a failed link lookup is tolerated.
 * publish_instagram_reel() wraps it, trimming the token first and masking it in an error message
 * afterwards. The stages reported on the way are uploading, processing and publishing, in that
 * order.
 */
#include "publishing/instagram_reel.hpp"

#include <fmt/format.h>

namespace zem {

// Each ZEM_TRY returns at the first field that fails, so a partly filled request never leaves.
// run() is what refuses an empty token or account.
Result<publishing::InstagramReelRequest> JsonDecode<publishing::InstagramReelRequest>::decode(const Json& v) {
  auto r = ZEM_TRY(RecordReader::open(v, expected()));
  publishing::InstagramReelRequest q;
  q.access_token = ZEM_TRY(r.field<std::string>("accessToken"));
  q.account_id = ZEM_TRY(r.field<std::string>("accountId"));
  q.video_path = ZEM_TRY(r.field<std::string>("videoPath"));
  q.caption = ZEM_TRY(r.optional_field<std::string>("caption"));
  q.location_id = ZEM_TRY(r.optional_field<std::string>("locationId"));
  q.thumb_offset_ms = ZEM_TRY(r.optional_field<std::uint64_t>("thumbOffsetMs"));
  q.share_to_feed = ZEM_TRY(r.optional_field<bool>("shareToFeed"));
  return q;
}

}  // namespace zem

namespace zem::publishing {

namespace {

// With the default status_wait of 5000 ms, 90 checks make 450 s, the 7.5 minutes named in the
// timeout message; change the count and that text together.
constexpr int kStatusChecks = 90;
constexpr char kReelNotConnected[] =
    "Instagram is not connected: save the access token and Business account ID in Settings \u2192 Connected Services Directory.";

using Form = std::vector<std::pair<std::string, std::string>>;

Outgoing form_post(const std::string& url, const Form& fields) {
  Outgoing post;
  post.method = "POST";
  post.url = url;
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  post.body = form_encode(fields);
  return post;
}

Result<Json> run(const PublishEnv& env, const InstagramReelRequest& q, const std::string& token) {
  // An id typed with spaces or dashes still works, "178 41-4" becoming 178414, and nothing but
  // digits can enter the addresses below. An id without digits ends as not connected.
  const std::string account = ascii_digits(q.account_id);
  if (token.empty() || account.empty()) return fail(kReelNotConnected);
  // Opened before the first request, so an unreadable file fails without leaving a container
  // behind.
  auto file = open_upload_file(q.video_path);
  if (!file) return fail("Could not read the edited video: {}", file.message());
  const auto client = ZEM_TRY(publish_http_client(env));
  const std::string graph = env.hosts.graph + "/v20.0/";

  env.stage("uploading");
  auto created = client.send(form_post(graph + account + "/media", reel_container_form(q, token)));
  if (auto* failed = std::get_if<SendFailure>(&created))
    return fail("Instagram container request failed: {}", failed->message);
  const Reply& container = std::get<Reply>(created);
  if (!container.ok()) return Error(publish_error_text("Instagram container", container));
  auto answer = parse_json(container.body);
  if (!answer) return fail("Instagram reply unreadable: {}", answer.message());
  const std::string container_id = text_member(*answer, "id").value_or("");
  if (container_id.empty()) return fail("Instagram did not return a media container id.");
  // The id becomes part of the next addresses: nothing but an id may pass.
  if (!is_container_id(container_id)) return fail("Instagram returned a media container id that cannot be used.");

  Outgoing upload;
  upload.method = "POST";
  upload.url = env.hosts.graph_upload + "/ig-api-upload/v20.0/" + container_id;
  // The whole file goes in one request from offset 0; file_size is the size fixed when the file
  // was opened, the same number the stream announces as its length.
  upload.headers = {{"Authorization", "OAuth " + token}, {"offset", "0"}, {"file_size", std::to_string(file->size)}};
  upload.stream = std::make_shared<StreamBody>();
  upload.stream->add(*file);
  auto uploaded = client.send(upload);
  if (auto* failed = std::get_if<SendFailure>(&uploaded))
    return fail("Instagram upload was interrupted: {}", failed->message);
  if (!std::get<Reply>(uploaded).ok()) return Error(publish_error_text("Instagram upload", std::get<Reply>(uploaded)));

  env.stage("processing");
  std::string last_code;
  bool finished = false;
  for (int check = 0; check < kStatusChecks && !finished; ++check) {
    // The wait comes before the first check as well, so even a container that is ready at once
    // costs one status_wait.
    env.wait(env.status_wait);
    Outgoing status;
    status.url = graph + container_id + "?fields=status_code,status&access_token=" + url_encode(token);
    auto checked = client.send(status);
    if (auto* failed = std::get_if<SendFailure>(&checked))
      return fail("Instagram status check failed: {}", failed->message);
    const Reply& reply = std::get<Reply>(checked);
    if (!reply.ok()) return Error(publish_error_text("Instagram status check", reply));
    // A reply that is no JSON object leaves last_code empty; that counts as still processing and
    // the loop goes on.
    const Json fields = json_or_null(reply.body);
    last_code = text_member(fields, "status_code").value_or("");
    if (last_code == "ERROR" || last_code == "EXPIRED")
      return fail("Instagram could not process the reel ({}): {}", last_code,
                  text_member(fields, "status").value_or("no detail"));
    finished = last_code == "FINISHED";
  }
  if (!finished)
    return fail("Instagram was still processing the reel after 7.5 minutes (status {}). It was not published.",
                last_code);

  env.stage("publishing");
  auto published = client.send(form_post(graph + account + "/media_publish",
                                         {{"creation_id", container_id}, {"access_token", token}}));
  if (auto* failed = std::get_if<SendFailure>(&published))
    return fail("Instagram publish request failed: {}", failed->message);
  const Reply& done = std::get<Reply>(published);
  if (!done.ok()) return Error(publish_error_text("Instagram publish", done));
  const std::string media_id = text_member(json_or_null(done.body), "id").value_or("");

  std::string link;
  // The reel is already out at this point, so a failed lookup leaves url empty instead of
  // returning an error that would report a published post as failed.
  if (!media_id.empty()) {
    Outgoing permalink;
    permalink.url = graph + path_segment(media_id) + "?fields=permalink&access_token=" + url_encode(token);
    auto got = client.send(permalink);
    if (auto* reply = std::get_if<Reply>(&got); reply && reply->ok())
      link = text_member(json_or_null(reply->body), "permalink").value_or("");
  }
  Json out = Json::object();
  out["platform"] = "instagram";
  out["id"] = media_id;
  out["url"] = link;
  return out;
}

}  // namespace

Form reel_container_form(const InstagramReelRequest& q, const std::string& token) {
  // The caption is cut at 2200 characters, not bytes. Absent options become share_to_feed true and
  // a thumb_offset of 1500, while location_id is sent only when digits remain in it.
  Form form = {{"media_type", "REELS"},
               {"upload_type", "resumable"},
               {"caption", first_chars(q.caption.value_or(""), 2200)},
               {"share_to_feed", q.share_to_feed.value_or(true) ? "true" : "false"},
               {"thumb_offset", std::to_string(q.thumb_offset_ms.value_or(1500))},
               {"access_token", token}};
  const std::string location = ascii_digits(q.location_id.value_or(""));
  if (!location.empty()) form.emplace_back("location_id", location);
  return form;
}

Result<Json> publish_instagram_reel(const PublishEnv& env, const InstagramReelRequest& q) {
  // The same trimmed token is sent and masked: an error text can quote a reply that echoes it, and
  // hide_secrets() has to look for the value that was used.
  const std::string token = trimmed(q.access_token);
  auto out = run(env, q, token);
  if (!out) return Error(hide_secrets(out.message(), {token}));
  return out;
}

}  // namespace zem::publishing
