/*
 * Decides from a request's headers whether a bridge route may answer it, and sets headers on the
 * answer. The checks build on each other: the token check runs the origin and host check, which
 * runs the origin match, and each reads its field through one filter that treats an unusable value
 * as absent. Nothing is kept between calls.
 */
#include "bridge/request_checks.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace zem::bridge {

bool is_usable_header_value(std::string_view value) {
  // An empty value passes, since all_of is true for no bytes.
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

namespace {

// The first field of that name, or nothing when absent or unusable.
std::optional<std::string_view> usable_header(const RequestHeaders& headers,
                                               std::string_view name) {
  auto value = headers.first(name);
  if (!value || !is_usable_header_value(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string_view> allowed_origin(const GuardConfig& config,
                                               const RequestHeaders& headers) {
  auto origin = usable_header(headers, "origin");
  if (!origin) return std::nullopt;
  for (const auto& allowed : config.allowed_origins)
    if (*origin == allowed) return origin;
  return std::nullopt;
}

bool check_origin_and_host(const GuardConfig& config, const RequestHeaders& headers) {
  if (!allowed_origin(config, headers)) return false;
  auto host = usable_header(headers, "host");
  return host && *host == config.expected_host;
}

bool check_bridge_request(const GuardConfig& config, const RequestHeaders& headers,
                          std::string_view session_token) {
  if (!check_origin_and_host(config, headers)) return false;
  std::string_view given = usable_header(headers, kTokenHeader).value_or(std::string_view());
  // Equal sizes keep CRYPTO_memcmp inside both buffers. An empty session token must refuse
  // everyone, or a missing header, read as empty, would match it.
  if (given.size() != session_token.size() || session_token.empty()) return false;
  return CRYPTO_memcmp(given.data(), session_token.data(), given.size()) == 0;
}

void add_bridge_headers(const GuardConfig& config, BridgeResponse& response,
                        const RequestHeaders& headers) {
  if (auto origin = allowed_origin(config, headers)) {
    response.set("access-control-allow-origin", std::string(*origin));
    response.set("vary", "Origin");
  }
  // Set for a refused origin too, unlike the two headers above.
  response.set("cache-control", "no-store");
}

BridgeResponse answer_preflight(const GuardConfig& config, const RequestHeaders& headers) {
  if (!allowed_origin(config, headers)) return BridgeResponse(403);
  BridgeResponse response(204);
  add_bridge_headers(config, response, headers);
  response.set("access-control-allow-methods", "GET, POST, OPTIONS");
  response.set("access-control-allow-headers", "content-type, x-zemra-bridge-token");
  response.set("access-control-allow-private-network", "true");
  return response;
}

}  // namespace zem::bridge
