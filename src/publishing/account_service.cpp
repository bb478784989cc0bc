/*
 * Talks to the account service over HTTP with the user's token as bearer. relay_upload posts a
 * file as a multipart form and returns its public address with an id, which the caller later gives
 * to relay_delete to remove the copy. account_check is separate: it builds its own client and
 * resolves a token to an account id.
 */
#include "publishing/account_service.hpp"

#include "core/utf8.hpp"

namespace zem::publishing {

namespace {
constexpr char kRelayPath[] = "/api/proxy/instagram/upload-video";
// 262144 bytes is 256 KiB; account_check tests the answer against it before parsing.
constexpr std::size_t kAccountAnswerCap = 262144;
}  // namespace

std::variant<RelayUpload, RelayFailure> relay_upload(const PublishClient& client, const PublishEnv& env,
                                                     const std::string& token, RelayFile file,
                                                     std::chrono::milliseconds timeout) {
  if (env.hosts.account_service.empty()) return RelayFailure{RelayFailure::kNoAddress, kNoAccountServer, {}};
  MultipartForm form;
  form.file(file.part_name, file.file_name, file.content_type, std::move(file.file));
  Outgoing post;
  post.method = "POST";
  post.url = env.hosts.account_service + kRelayPath;
  post.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", form.content_type()}};
  post.stream = form.finish();
  post.timeout = timeout;
  auto sent = client.send(post);
  if (auto* failed = std::get_if<SendFailure>(&sent)) return RelayFailure{RelayFailure::kTransport, failed->message, {}};
  const Reply& reply = std::get<Reply>(sent);
  // The whole reply goes along with the body text, so a caller can read the status and error
  // object and word the refusal itself.
  if (!reply.ok()) return RelayFailure{RelayFailure::kRefused, utf8_lossy(reply.body), reply};
  auto answer = parse_json(reply.body);
  if (!answer) return RelayFailure{RelayFailure::kUnreadable, answer.message(), {}};
  auto url = text_member(*answer, "url");
  if (!url) return RelayFailure{RelayFailure::kNoUrl, "", {}};
  // A missing id does not fail the upload, since the address is all the next step needs;
  // relay_delete then has nothing to name and does nothing.
  return RelayUpload{*url, text_member(*answer, "id").value_or("")};
}

void relay_delete(const PublishClient& client, const PublishEnv& env, const std::string& token, const std::string& id,
                  std::chrono::milliseconds timeout) {
  // With an empty id the request would address the upload path itself instead of one stored copy.
  if (id.empty() || env.hosts.account_service.empty()) return;
  Outgoing del;
  del.method = "DELETE";
  del.url = env.hosts.account_service + kRelayPath + "/" + path_segment(id);
  del.headers = {{"Authorization", "Bearer " + token}};
  del.timeout = timeout;
  (void)client.send(del);
}

Result<std::string> account_check(const PublishEnv& env, const std::string& token) {
  if (env.hosts.account_service.empty()) return fail(kNoAccountServer);
  const auto client = ZEM_TRY(publish_http_client(env));
  Outgoing get;
  get.url = env.hosts.account_service + "/api/me";
  get.headers = {{"Authorization", "Bearer " + token}};
  get.timeout = env.limit("account_check_timeout_secs", 30);
  auto sent = client.send(get);
  if (auto* failed = std::get_if<SendFailure>(&sent))
    return fail("The account service could not be reached: {}", failed->message);
  const Reply& reply = std::get<Reply>(sent);
  if (!reply.ok()) return fail("The account service refused the sign-in (HTTP {}).", reply.status);
  if (reply.body.size() > kAccountAnswerCap) return fail("The account service sent an answer that is too large.");
  const Json answer = json_or_null(reply.body);
  const Json* id = find_member(answer, {"id"});
  // A number is turned into its JSON text, so 42 and "42" both give "42". An id that is null, a
  // boolean, an object or empty text ends in the failure below.
  if (id && id->is_number()) return id->dump();
  if (id && id->is_string() && !id->get<std::string>().empty()) return id->get<std::string>();
  return fail("The account service did not name the account.");
}

}  // namespace zem::publishing
