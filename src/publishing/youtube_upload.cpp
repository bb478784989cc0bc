/*
 * Uploads a video file to YouTube in two requests and answers a small JSON summary. The decoded
 * request passes through youtube_metadata, which applies the title, description, tag and privacy
 * rules; youtube_upload then opens a session with that metadata and streams the file to the
 * address it gets back. A refused access token is renewed at most once, between two attempts to
 * open the session. Secrets in use are gathered in one list, and error texts built from server
 * replies are filtered through it, so a new token has to join the list before it is sent.
 */
#include "publishing/youtube_upload.hpp"

#include <fmt/format.h>

#include "core/http_url.hpp"
#include "core/utf8.hpp"

namespace zem {

// Only accessToken, videoPath and title are required. The rest stay unset when absent, and their
// defaults are chosen later, in youtube_metadata and youtube_upload.
Result<publishing::YoutubeUploadRequest> JsonDecode<publishing::YoutubeUploadRequest>::decode(const Json& v) {
  auto r = ZEM_TRY(RecordReader::open(v, expected()));
  publishing::YoutubeUploadRequest q;
  q.access_token = ZEM_TRY(r.field<std::string>("accessToken"));
  q.refresh_token = ZEM_TRY(r.optional_field<std::string>("refreshToken"));
  q.client_id = ZEM_TRY(r.optional_field<std::string>("clientId"));
  q.client_secret = ZEM_TRY(r.optional_field<std::string>("clientSecret"));
  q.video_path = ZEM_TRY(r.field<std::string>("videoPath"));
  q.title = ZEM_TRY(r.field<std::string>("title"));
  q.description = ZEM_TRY(r.optional_field<std::string>("description"));
  q.tags = ZEM_TRY(r.optional_field<std::vector<std::string>>("tags"));
  q.category_id = ZEM_TRY(r.optional_field<std::string>("categoryId"));
  q.privacy = ZEM_TRY(r.optional_field<std::string>("privacy"));
  q.made_for_kids = ZEM_TRY(r.optional_field<bool>("madeForKids"));
  q.notify_subscribers = ZEM_TRY(r.optional_field<bool>("notifySubscribers"));
  q.default_language = ZEM_TRY(r.optional_field<std::string>("defaultLanguage"));
  q.paid_product_placement = ZEM_TRY(r.optional_field<bool>("paidProductPlacement"));
  q.contains_synthetic_media = ZEM_TRY(r.optional_field<bool>("containsSyntheticMedia"));
  q.publish_at = ZEM_TRY(r.optional_field<std::string>("publishAt"));
  q.recording_date = ZEM_TRY(r.optional_field<std::string>("recordingDate"));
  return q;
}

}  // namespace zem

namespace zem::publishing {

namespace {

constexpr char kRenewFailed[] =
    "YouTube login could not be renewed ({}). Connect YouTube again in Settings \u2192 Connected Services Directory.";
constexpr char kYouTubeNotConnected[] = "YouTube is not connected. Connect YouTube in Settings \u2192 Connected Services Directory.";

// Works byte by byte, which keeps UTF-8 text whole as long as `drop` holds only ASCII: those bytes
// do not occur inside a longer sequence.
std::string without(std::string_view text, std::string_view drop) {
  std::string out;
  for (char c : text)
    if (drop.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

// Counts code points, not bytes: "añb" is 4 bytes and gives 3. Invalid input is repaired first, so
// that each step lands on the start of a sequence.
std::size_t char_count(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8_sequence_length(static_cast<unsigned char>(text[i]))) ++n;
  return n;
}

// The value comes from a reply header and becomes the address of the next request, so line breaks,
// other control bytes and non-ASCII bytes are refused, as is an empty value.
bool usable_location(std::string_view location) {
  if (location.empty()) return false;
  for (unsigned char c : location)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

// A new access token for a login Google let expire, from its refresh token
// and the OAuth client it was given to.
Result<std::string> renewed_token(const PublishClient& client, const PublishEnv& env, const YoutubeUploadRequest& q,
                                  const std::vector<std::string>& secrets) {
  // Checked before the body is built, since the refresh token and client secret travel in it.
  if (!secret_may_travel_to(env.hosts.google_token))
    return fail("The setting google_token_endpoint must be an https address.");
  Outgoing renew;
  renew.method = "POST";
  renew.url = env.hosts.google_token;
  renew.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  renew.body = form_encode({{"grant_type", "refresh_token"},
                            {"refresh_token", trimmed(q.refresh_token.value_or(""))},
                            {"client_id", trimmed(q.client_id.value_or(""))},
                            {"client_secret", trimmed(q.client_secret.value_or(""))}});
  auto sent = client.send(renew);
  if (auto* failed = std::get_if<SendFailure>(&sent)) return fail(kRenewFailed, failed->message);
  const Reply& reply = std::get<Reply>(sent);
  auto parsed = parse_json(reply.body);
  // An unreadable reply and one without the member both end as an empty token, which the next
  // check treats as a failure even when the status was a success.
  const std::string token = parsed ? text_member(*parsed, "access_token").value_or("") : std::string();
  if (!reply.ok() || token.empty())
    return Error(hide_secrets(fmt::format(kRenewFailed, publish_error_text("Google token renewal", reply)), secrets));
  return token;
}

// A missing member gives null, so the summary keeps the same keys whatever YouTube leaves out.
Json copied(const Json& reply, std::string_view outer, std::string_view inner) {
  const Json* found = find_member(reply, {outer, inner});
  return found ? *found : Json();
}

}  // namespace

// Brackets go before the cut, so they do not count towards the 100 characters. "<b>Hi" becomes
// "bHi", and "<>" leaves nothing, so the fallback title is used.
std::string youtube_title(std::string_view title) {
  std::string kept = first_chars(without(title, "<>"), 100);
  return is_blank(kept) ? "New video" : kept;
}

// Cut after the brackets are dropped, as for the title, but an empty result is kept.
std::string youtube_description(std::string_view description) {
  return first_chars(without(description, "<>"), 5000);
}

// Cleans each tag, then keeps tags in their given order until a shared budget of 480 is spent.
std::vector<std::string> youtube_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  std::size_t total = 0;
  for (const auto& raw : tags) {
    // A comma is removed, not used to split: "a,b" becomes the single tag "ab". Cleaning comes
    // before the comparison below, so "Cats" and "<cats>" count as the same tag and the first
    // spelling stays.
    std::string tag = first_chars(trimmed(utf8_lossy(without(raw, "<>,"))), 100);
    if (tag.empty()) continue;
    bool repeated = false;
    for (const auto& k : kept) repeated = repeated || iequals_ascii(k, tag);
    if (repeated) continue;
    const std::size_t n = char_count(tag);
    // Each kept tag costs its length plus one. Four tags of 100 characters use 404; a fifth of 75
    // reaches exactly 480 and is kept, while one of 76 would make 481. The first tag that does not
    // fit ends the list, even if a shorter one follows.
    if (total + n + 1 > 480) break;
    kept.push_back(tag);
    total += n + 1;
  }
  return kept;
}

// A publish time overrides the requested privacy, because YouTube schedules only private videos.
// Without one, "UNLISTED" becomes "unlisted", and an empty or unknown word becomes "public".
std::string youtube_privacy(std::string_view privacy, std::string_view publish_at) {
  if (!is_blank(publish_at)) return "private";
  const std::string lower = to_lower_ascii(privacy);
  return lower == "private" || lower == "unlisted" ? lower : "public";
}

// The top-level keys built here have to be among those named in the `part` list of the start
// address in youtube_upload.
Json youtube_metadata(const YoutubeUploadRequest& q) {
  Json snippet = Json::object();
  snippet["title"] = youtube_title(q.title);
  snippet["description"] = youtube_description(q.description.value_or(""));
  snippet["tags"] = youtube_tags(q.tags.value_or(std::vector<std::string>{}));
  snippet["categoryId"] = is_blank(q.category_id.value_or("")) ? std::string("22") : *q.category_id;
  if (!is_blank(q.default_language.value_or(""))) {
    snippet["defaultLanguage"] = *q.default_language;
    snippet["defaultAudioLanguage"] = *q.default_language;
  }
  const std::string publish_at = q.publish_at.value_or("");
  Json status = Json::object();
  status["privacyStatus"] = youtube_privacy(q.privacy.value_or(""), publish_at);
  status["selfDeclaredMadeForKids"] = q.made_for_kids.value_or(false);
  status["containsSyntheticMedia"] = q.contains_synthetic_media.value_or(false);
  status["embeddable"] = true;
  status["publicStatsViewable"] = true;
  status["license"] = "youtube";
  // Uses the same blank test as youtube_privacy, so a publish time is sent only together with
  // "private".
  if (!is_blank(publish_at)) status["publishAt"] = publish_at;
  Json meta = Json::object();
  meta["snippet"] = std::move(snippet);
  meta["status"] = std::move(status);
  meta["paidProductPlacementDetails"] = {{"hasPaidProductPlacement", q.paid_product_placement.value_or(false)}};
  if (!is_blank(q.recording_date.value_or(""))) meta["recordingDetails"] = {{"recordingDate", *q.recording_date}};
  return meta;
}

Result<Json> youtube_upload(const PublishEnv& env, const YoutubeUploadRequest& q) {
  std::string token = trimmed(q.access_token);
  if (token.empty()) return fail(kYouTubeNotConnected);
  std::vector<std::string> secrets{token};
  // These are listed up front because an error text from any later reply could repeat them.
  for (const auto& secret : {q.refresh_token, q.client_secret})
    if (secret && !trimmed(*secret).empty()) secrets.push_back(trimmed(*secret));
  // Renewal needs all three values; with one missing or blank, a 401 is reported as it stands.
  const bool renewable = !trimmed(q.refresh_token.value_or("")).empty() && !trimmed(q.client_id.value_or("")).empty() &&
                         !trimmed(q.client_secret.value_or("")).empty();
  // Opened before any request, so an unreadable video fails without a session being started. The
  // size announced below and the bytes streamed later come from this same file object.
  auto file = open_upload_file(q.video_path);
  if (!file) return fail("Could not read the edited video: {}", file.message());
  const auto client = ZEM_TRY(publish_http_client(env));

  Outgoing start;
  start.method = "POST";
  start.url = env.hosts.google_api +
              "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status,paidProductPlacementDetails,"
              "recordingDetails&notifySubscribers=" +
              (q.notify_subscribers.value_or(true) ? "true" : "false");
  start.headers = {{"Authorization", "Bearer " + token},
                   {"X-Upload-Content-Type", "video/mp4"},
                   {"X-Upload-Content-Length", std::to_string(file->size)},
                   {"Content-Type", "application/json"}};
  start.body = to_json_text(youtube_metadata(q));
  env.stage("starting");
  auto opened = client.send(start);
  // An access token lasts about an hour: a login that can be renewed is
  // renewed once and the session asked for again.
  if (const Reply* refused = std::get_if<Reply>(&opened); refused && refused->status == 401 && renewable) {
    env.stage("renewing the login");
    token = ZEM_TRY(renewed_token(client, env, q, secrets));
    secrets.push_back(token);
    // Relies on Authorization being the first header in the list above.
    start.headers[0].second = "Bearer " + token;
    opened = client.send(start);
  }
  if (auto* failed = std::get_if<SendFailure>(&opened))
    return fail("YouTube upload could not start: {}", failed->message);
  const Reply& session = std::get<Reply>(opened);
  if (!session.ok()) return Error(hide_secrets(publish_error_text("YouTube upload start", session), secrets));
  auto location = session.header("location");
  if (!location || !usable_location(*location)) return fail("YouTube did not return an upload session.");

  Outgoing put;
  put.method = "PUT";
  put.url = *location;
  put.headers = {{"Content-Type", "video/mp4"}};
  put.stream = std::make_shared<StreamBody>();
  put.stream->add(*file);
  env.stage("uploading");
  auto sent = client.send(put);
  if (auto* failed = std::get_if<SendFailure>(&sent))
    return fail("YouTube upload was interrupted: {}", failed->message);
  const Reply& done = std::get<Reply>(sent);
  if (!done.ok()) return Error(hide_secrets(publish_error_text("YouTube upload", done), secrets));
  auto reply = parse_json(done.body);
  // The bytes were already accepted by this point, so this error does not mean that nothing was
  // uploaded.
  if (!reply) return Error(hide_secrets(fmt::format("YouTube returned an unreadable reply: {}", reply.message()), secrets));

  const std::string id = text_member(*reply, "id").value_or("");
  Json out = Json::object();
  out["platform"] = "youtube";
  out["id"] = id;
  // Without an id the address stays empty instead of pointing at a bare "/shorts/".
  out["url"] = id.empty() ? std::string() : env.hosts.youtube_web + "/shorts/" + path_segment(id);
  out["channelId"] = copied(*reply, "snippet", "channelId");
  out["channelTitle"] = copied(*reply, "snippet", "channelTitle");
  out["privacy"] = copied(*reply, "status", "privacyStatus");
  out["publishAt"] = copied(*reply, "status", "publishAt");
  return out;
}

}  // namespace zem::publishing
