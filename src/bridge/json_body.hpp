// The bridge's JSON body reader: one strict reading for every route that
// takes a JSON body. Its refusals are plain text and carry none of the
// bridge's response headers:
//   415 the content type is not JSON (checked from the headers)
//   413 the body is longer than the route's limit (declared length, or
//       while reading)
//   400 the body is not JSON (or nests too deep)
//   422 the JSON does not fit the route's record: a required key missing, a
//       value of the wrong type or range, a key given twice
#pragma once

#include <optional>
#include <string_view>

#include "bridge/bridge_http.hpp"
#include "core/json_decode.hpp"

namespace zem::bridge {

inline constexpr std::size_t kJsonBodyMaxDepth = 64;

bool is_json_content_type(const RequestHeaders& headers);

BridgeResponse unsupported_media_type();
BridgeResponse payload_too_large();

// The body parsed as JSON (unique keys, bounded depth), or the refusal.
std::optional<BridgeResponse> parse_json_body(std::string_view body, Json& out);
BridgeResponse unfit_body(std::string_view why);

// {"error":"<message>"}, the body of a JSON refusal.
std::string error_json(std::string_view message);

// Parses and decodes the body as T; on failure the refusal to answer.
template <typename T>
std::optional<BridgeResponse> read_json_body(std::string_view body, T& out) {
  Json json;
  if (auto refusal = parse_json_body(body, json)) return refusal;
  auto value = decode_json<T>(json);
  if (!value) return unfit_body(value.message());
  out = std::move(*value);
  return std::nullopt;
}

}  // namespace zem::bridge
