/*
 * Posts a single photo to Instagram or to a Facebook Page. Facebook takes the file itself in one
 * multipart request. Instagram takes an address, so the picture first goes to the account
 * service's relay, a media container is created from the public address, the container is
 * published, and the relay's copy is deleted. The two public post functions trim the token, run
 * the matching flow and mask the tokens in any error it returns.
 */
#include "publishing/graph_photo.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/http_status.hpp"
#include "core/utf8.hpp"
#include "publishing/account_service.hpp"

namespace zem {

// The Instagram request carries two tokens: accessToken goes to the Graph API and zemToken to the
// relay. The first field that fails to decode ends the call.
Result<publishing::InstagramPhotoRequest> JsonDecode<publishing::InstagramPhotoRequest>::decode(const Json& v) {
  auto r = ZEM_TRY(RecordReader::open(v, expected()));
  publishing::InstagramPhotoRequest q;
  q.access_token = ZEM_TRY(r.field<std::string>("accessToken"));
  q.account_id = ZEM_TRY(r.field<std::string>("accountId"));
  q.zem_token = ZEM_TRY(r.field<std::string>("zemToken"));
  q.image_path = ZEM_TRY(r.field<std::string>("imagePath"));
  q.caption = ZEM_TRY(r.optional_field<std::string>("caption"));
  q.location_id = ZEM_TRY(r.optional_field<std::string>("locationId"));
  q.api_base = ZEM_TRY(r.optional_field<std::string>("apiBase"));
  return q;
}

Result<publishing::FacebookPhotoRequest> JsonDecode<publishing::FacebookPhotoRequest>::decode(const Json& v) {
  auto r = ZEM_TRY(RecordReader::open(v, expected()));
  publishing::FacebookPhotoRequest q;
  q.page_access_token = ZEM_TRY(r.field<std::string>("pageAccessToken"));
  q.page_id = ZEM_TRY(r.field<std::string>("pageId"));
  q.image_path = ZEM_TRY(r.field<std::string>("imagePath"));
  q.message = ZEM_TRY(r.optional_field<std::string>("message"));
  q.place = ZEM_TRY(r.optional_field<std::string>("place"));
  return q;
}

}  // namespace zem

namespace zem::publishing {

namespace {

// Longer captions are cut to this many characters before sending, not refused.
constexpr std::size_t kCaptionChars = 2200;
constexpr char kInstagramNotConnected[] =
    "Instagram is not connected: save the Business account ID and token in Settings \u2192 Connected Services Directory.";
constexpr char kFacebookNotConnected[] =
    "Facebook Page is not connected: save the Page access token and Page ID in Settings \u2192 Connected Services Directory.";

// Compares in ASCII lower case, so "Shot.PNG" is image/png. Any other ending, or none, counts as
// image/jpeg, which also fits the "post.jpg" fallback name.
std::string photo_content_type(const std::string& name) {
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower.ends_with(".png") ? "image/png" : "image/jpeg";
}

// Builds the container and publish requests alike. The fields, the token among them, travel in the
// encoded body and not in the address.
Outgoing form_post(const PublishEnv& env, const std::string& url,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
  Outgoing post;
  post.method = "POST";
  post.url = url;
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  post.body = form_encode(fields);
  post.timeout = env.limit("photo_request_timeout_secs", 180);
  return post;
}

// Everything that can be checked locally comes first, so a missing image, an unconnected account
// or a refused service address fails before the picture leaves the machine. After the upload the
// steps depend on each other: the container needs the relay's url, and publishing needs the
// container's id.
Result<Json> instagram(const PublishEnv& env, const InstagramPhotoRequest& q, const std::string& token) {
  struct stat st {};
  // Tested ahead of the credentials so that a missing image gets its own message even when no
  // account is connected.
  if (::stat(q.image_path.c_str(), &st) != 0) return fail("The edited image is missing: {}", q.image_path);
  const std::string account = ascii_digits(q.account_id);
  if (token.empty() || account.empty()) return fail(kInstagramNotConnected);
  const std::string base = ZEM_TRY(account_service_base(env.hosts, q.api_base));
  auto file = open_upload_file(q.image_path);
  if (!file) return fail("Could not read the edited image at {}: {}", q.image_path, file.message());

  // relay_upload and relay_delete read the service address from the environment they are given.
  // The copy points both at the chosen base, so the delete goes where the upload went, and the
  // caller's environment stays unchanged.
  PublishEnv relay_env = env;
  relay_env.hosts.account_service = base;
  const std::string name = upload_file_name(q.image_path, "post.jpg");
  const auto timeout = env.limit("photo_request_timeout_secs", 180);
  RelayUpload relay;
  {
    const auto client = ZEM_TRY(publish_http_client(env));
    auto uploaded =
        relay_upload(client, relay_env, q.zem_token, RelayFile{"image", name, photo_content_type(name), *file}, timeout);
    if (auto* failed = std::get_if<RelayFailure>(&uploaded)) {
      // The details for kNoAddress and kUnreadable already stand as messages and pass through
      // unchanged. kNoUrl leaves the switch for the message below it, which is the same one an
      // empty url gets.
      switch (failed->kind) {
        case RelayFailure::kNoAddress: return Error(failed->detail);
        case RelayFailure::kTransport: return fail("Image hosting failed: {}", failed->detail);
        case RelayFailure::kRefused: return Error(photo_failure_message(failed->refusal, "Image hosting"));
        case RelayFailure::kUnreadable: return Error(failed->detail);
        case RelayFailure::kNoUrl: break;
      }
      return fail("The image host did not return a URL");
    }
    relay = std::get<RelayUpload>(uploaded);
    if (relay.url.empty()) return fail("The image host did not return a URL");
  }
  // Cleaning up is best effort: if no client can be made the copy is left, and the outcome of the
  // delete never changes what the caller is told. Without a relay id the call does nothing.
  auto delete_copy = [&] {
    auto client = publish_http_client(env);
    if (client) relay_delete(*client, relay_env, q.zem_token, relay.id, timeout);
  };

  const std::string graph = env.hosts.graph + "/v20.0/";
  const auto client = ZEM_TRY(publish_http_client(env));
  const std::string caption = first_chars(q.caption.value_or(""), kCaptionChars);
  const std::string location = ascii_digits(q.location_id.value_or(""));
  // This creates an unpublished container from the relay's address; nothing shows on the account
  // until the publish request further down.
  auto created = client.send(form_post(env, graph + account + "/media",
                                       photo_container_fields(relay.url, caption, token, location)));
  // From here on every failure removes the relay's copy: a public copy of
  // the user's picture must not outlive the attempt.
  if (auto* failed = std::get_if<SendFailure>(&created)) {
    delete_copy();
    return fail("Instagram container request failed: {}", failed->message);
  }
  const Reply& container = std::get<Reply>(created);
  if (!container.ok()) {
    delete_copy();
    return Error(photo_failure_message(container, "Instagram photo container"));
  }
  auto parsed = parse_json(container.body);
  if (!parsed) {
    delete_copy();
    return Error(parsed.message());
  }
  const Json container_answer = std::move(*parsed);
  const std::string creation = text_member(container_answer, "id").value_or("");
  if (creation.empty()) {
    delete_copy();
    return fail("Instagram did not return a container id");
  }
  // The id becomes part of the next addresses: nothing but an id may pass.
  if (!is_container_id(creation)) {
    delete_copy();
    return fail("Instagram returned a media container id that cannot be used.");
  }

  auto published = client.send(form_post(env, graph + account + "/media_publish",
                                         {{"creation_id", creation}, {"access_token", token}}));
  if (auto* failed = std::get_if<SendFailure>(&published)) {
    delete_copy();
    return fail("Instagram publish failed: {}", failed->message);
  }
  const Reply& publish = std::get<Reply>(published);
  if (!publish.ok()) {
    delete_copy();
    return Error(photo_failure_message(publish, "Instagram photo publish"));
  }
  // The copy is kept until the publish request has been answered, because the container was made
  // from its address.
  delete_copy();
  // The photo is published at this point, so nothing below returns an error: a caller that saw one
  // might post the picture again. A missing id or a failed permalink lookup only leaves its text
  // empty.
  const std::string media_id = text_member(json_or_null(publish.body), "id").value_or("");

  std::string url;
  if (!media_id.empty()) {
    Outgoing get;
    // Here the token is part of the query, so it is encoded; a raw "&" in it would start a new
    // parameter.
    get.url = fmt::format("{}{}?fields=permalink&access_token={}", graph, path_segment(media_id), url_encode(token));
    get.timeout = timeout;
    auto looked = client.send(get);
    if (auto* reply = std::get_if<Reply>(&looked); reply && reply->ok())
      url = text_member(json_or_null(reply->body), "permalink").value_or("");
  }
  Json out = Json::object();
  out["platform"] = "instagram";
  out["id"] = media_id;
  out["url"] = url;
  return out;
}

// Sends the file directly, so no relay copy exists and there is nothing to clean up after a
// failure.
Result<Json> facebook(const PublishEnv& env, const FacebookPhotoRequest& q, const std::string& token) {
  const std::string page = ascii_digits(q.page_id);
  if (token.empty() || page.empty()) return fail(kFacebookNotConnected);
  auto file = open_upload_file(q.image_path);
  if (!file) return fail("Could not read the edited image: {}", file.message());
  const std::string name = upload_file_name(q.image_path, "post.jpg");
  MultipartForm form;
  form.text("access_token", token);
  form.text("message", q.message.value_or(""));
  form.file("source", name, photo_content_type(name), *file);
  const std::string place = ascii_digits(q.place.value_or(""));
  if (!place.empty()) form.text("place", place);
  const auto client = ZEM_TRY(publish_http_client(env));
  Outgoing post;
  post.method = "POST";
  post.url = env.hosts.graph + "/v20.0/" + page + "/photos";
  post.headers = {{"Content-Type", form.content_type()}};
  post.stream = form.finish();
  post.timeout = env.limit("photo_request_timeout_secs", 180);
  auto sent = client.send(post);
  if (auto* failed = std::get_if<SendFailure>(&sent)) return fail("Facebook upload was interrupted: {}", failed->message);
  const Reply& reply = std::get<Reply>(sent);
  if (!reply.ok()) return Error(photo_failure_message(reply, "Facebook photo"));
  // Unlike the Instagram publish step, a successful reply that is not JSON is returned as an error
  // here, although a missing id is accepted.
  const Json answer = ZEM_TRY(parse_json(reply.body));
  std::string id;
  // The presence of post_id alone decides: {"id":"5","post_id":"1_5"} gives id "1_5" and an
  // address ending in "/1_5", while {"id":"5"} gives "5".
  const char* key = answer.is_object() && answer.contains("post_id") ? "post_id" : "id";
  id = text_member(answer, key).value_or("");
  Json out = Json::object();
  out["platform"] = "facebook";
  out["id"] = id;
  out["url"] = id.empty() ? std::string() : env.hosts.facebook_web + "/" + id;
  return out;
}

}  // namespace

// Looks for error_user_msg first, then message, inside the answer's "error" object. The first key
// present is the one used: if its value is not text, the other is not tried and the detail stays
// "no detail", as it does for a body that is not JSON. Relay refusals are worded here too.
std::string photo_failure_message(const Reply& reply, std::string_view label) {
  const Json answer = json_or_null(reply.body);
  std::string detail = "no detail";
  const Json* error = find_member(answer, {"error"});
  if (error && error->is_object()) {
    const Json* found = error->contains("error_user_msg") ? &(*error)["error_user_msg"]
                        : error->contains("message")      ? &(*error)["message"]
                                                          : nullptr;
    if (found && found->is_string()) detail = found->get<std::string>();
  }
  return fmt::format("{} failed (HTTP {}): {}", label, http_status_text(reply.status), detail);
}

std::vector<std::pair<std::string, std::string>> photo_container_fields(const std::string& image_url,
                                                                        const std::string& caption,
                                                                        const std::string& token,
                                                                        const std::string& location) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"image_url", image_url}, {"caption", caption}, {"access_token", token}};
  // A blank location adds no location_id field at all.
  const std::string loc = trimmed(location);
  if (!loc.empty()) fields.emplace_back("location_id", loc);
  return fields;
}

// A missing or blank api_base means the configured service, or an error when none is set.
// Otherwise outer spaces and trailing slashes are removed and the rest must equal the configured
// address or an allowed one exactly, so a longer path or different letter case is refused.
Result<std::string> account_service_base(const PublishHosts& hosts, const std::optional<std::string>& api_base) {
  if (!api_base || is_blank(*api_base)) {
    if (hosts.account_service.empty()) return fail(kNoAccountServer);
    return hosts.account_service;
  }
  std::string wanted = trimmed(*api_base);
  while (!wanted.empty() && wanted.back() == '/') wanted.pop_back();
  if (wanted == hosts.account_service) return wanted;
  for (const auto& allowed : hosts.allowed_account_bases)
    if (wanted == allowed) return wanted;
  // The relay gets the user's account token: only a known service may.
  return fail("The account service address is not one this app may use.");
}

// The token is trimmed once here, so the text that is masked is the very text that was sent.
// Masking at this one place covers each error return of the flow, for both the Graph token and the
// account-service token.
Result<Json> post_instagram_photo(const PublishEnv& env, const InstagramPhotoRequest& q) {
  const std::string token = trimmed(q.access_token);
  auto out = instagram(env, q, token);
  if (!out) return Error(hide_secrets(out.message(), {token, q.zem_token}));
  return out;
}

// Same wrapper as for Instagram, with only the Page token to mask.
Result<Json> post_facebook_photo(const PublishEnv& env, const FacebookPhotoRequest& q) {
  const std::string token = trimmed(q.page_access_token);
  auto out = facebook(env, q, token);
  if (!out) return Error(hide_secrets(out.message(), {token}));
  return out;
}

}  // namespace zem::publishing
