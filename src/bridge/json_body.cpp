/*
 * Judges content types, parses request bodies and builds the refusals for them. The parser hands
 * its value out through a reference and returns nothing on success, so callers test the returned
 * optional for a refusal. Refusals share one builder, which turns the bridge headers off.
 */
#include "bridge/json_body.hpp"

#include "core/json.hpp"
#include "core/utf8.hpp"

namespace zem::bridge {

bool is_json_content_type(const RequestHeaders& headers) {
  auto value = headers.first("content-type");
  if (!value) return false;
  // Parameters are cut off at the semicolon, so "application/json; charset=utf-8" passes as
  // application/json.
  std::string_view media = value->substr(0, value->find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  std::string lower = to_lower_ascii(media);
  if (lower == "application/json") return true;
  // application/<anything>+json
  constexpr std::string_view kType = "application/", kSuffix = "+json";
  // The length must exceed both parts together, 12 + 5 = 17, so "application/+json" with nothing
  // between them is refused.
  return lower.size() > kType.size() + kSuffix.size() && lower.starts_with(kType) &&
         lower.ends_with(kSuffix);
}

namespace {

BridgeResponse refusal(unsigned status, std::string text) {
  BridgeResponse r = text_response(status, std::move(text));
  r.bridge_headers = false;
  return r;
}

}  // namespace

BridgeResponse unsupported_media_type() {
  return refusal(415, "Expected a request body with the content type application/json");
}

BridgeResponse payload_too_large() { return refusal(413, "Request body is too large"); }

BridgeResponse unfit_body(std::string_view why) {
  return refusal(422, "Request body does not fit: " + std::string(why));
}

// On a refusal, out keeps the value it had before the call.
std::optional<BridgeResponse> parse_json_body(std::string_view body, Json& out) {
  auto parsed = parse_json(body, JsonParseOptions{kJsonBodyMaxDepth, true});
  if (parsed) {
    out = std::move(*parsed);
    return std::nullopt;
  }
  // A repeated key is well-formed JSON that does not fit the record.
  if (parsed.error().kind == ErrorKind::kJsonDuplicateKey) return unfit_body(parsed.message());
  return refusal(400, "Request body is not valid JSON: " + parsed.message());
}

std::string error_json(std::string_view message) {
  std::string out = "{\"error\":";
  append_json_quoted(out, message);
  out += '}';
  return out;
}

}  // namespace zem::bridge
