/*
 * Posts one video file to a Facebook Page. The decoder turns the caller's JSON into a request
 * record, and post_facebook_video checks the credentials, opens the file, builds a multipart form
 * and sends it in a single POST. The answer's id then becomes the result and the video's web
 * address.
 */
#include "publishing/facebook_video.hpp"

#include <filesystem>

#include "core/utf8.hpp"

namespace zem {

// ZEM_TRY ends decoding at the first field that fails, so no partly filled request gets out.
// Title, description and place may be absent.
Result<publishing::FacebookVideoRequest> JsonDecode<publishing::FacebookVideoRequest>::decode(const Json& v) {
  auto r = ZEM_TRY(RecordReader::open(v, expected()));
  publishing::FacebookVideoRequest q;
  q.page_access_token = ZEM_TRY(r.field<std::string>("pageAccessToken"));
  q.page_id = ZEM_TRY(r.field<std::string>("pageId"));
  q.video_path = ZEM_TRY(r.field<std::string>("videoPath"));
  q.title = ZEM_TRY(r.optional_field<std::string>("title"));
  q.description = ZEM_TRY(r.optional_field<std::string>("description"));
  q.place = ZEM_TRY(r.optional_field<std::string>("place"));
  return q;
}

}  // namespace zem

namespace zem::publishing {

namespace {
constexpr char kFacebookVideoNotConnected[] =
    "Facebook Page is not connected: save the Page access token and Page ID in Settings \u2192 Connected Services Directory.";
}  // namespace

std::string facebook_source_name(std::string_view video_path) { return upload_file_name(video_path, "video.mp4"); }

Result<Json> post_facebook_video(const PublishEnv& env, const FacebookVideoRequest& q) {
  const std::string token = trimmed(q.page_access_token);
  // Only the digits of the Page id are kept, as it becomes part of the address; an id without
  // digits counts as not connected.
  const std::string page = ascii_digits(q.page_id);
  if (token.empty() || page.empty()) return fail(kFacebookVideoNotConnected);
  auto file = open_upload_file(q.video_path);
  if (!file) return fail("Could not read the edited video: {}", file.message());

  MultipartForm form;
  form.text("access_token", token);
  form.text("title", first_chars(q.title.value_or(""), 250));
  form.text("description", q.description.value_or(""));
  form.file("source", facebook_source_name(q.video_path), "video/mp4", *file);
  const std::string place = ascii_digits(q.place.value_or(""));
  // An empty place is left out of the form instead of being sent as an empty field.
  if (!place.empty()) form.text("place", place);
  const auto client = ZEM_TRY(publish_http_client(env));

  Outgoing post;
  post.method = "POST";
  post.url = env.hosts.graph_video + "/v20.0/" + page + "/videos";
  // The content type comes from the form because it has to name the same boundary that separates
  // the parts in the body.
  post.headers = {{"Content-Type", form.content_type()}};
  post.stream = form.finish();
  // Reported only after the local checks passed, so a request that fails on them never shows as
  // uploading.
  env.stage("uploading");
  auto sent = client.send(post);
  if (auto* failed = std::get_if<SendFailure>(&sent)) return fail("Facebook upload was interrupted: {}", failed->message);
  const Reply& reply = std::get<Reply>(sent);
  if (!reply.ok()) return Error(hide_secrets(publish_error_text("Facebook Page video upload", reply), {token}));
  // The upload has been accepted by now, so an unreadable answer or a missing id gives empty id
  // and url texts, not an error.
  const std::string id = text_member(json_or_null(reply.body), "id").value_or("");
  Json out = Json::object();
  out["platform"] = "facebook";
  out["id"] = id;
  out["url"] = id.empty() ? std::string() : env.hosts.facebook_web + "/" + page + "/videos/" + path_segment(id);
  return out;
}

}  // namespace zem::publishing
