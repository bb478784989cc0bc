// The guards every bridge route applies (origin, Host, session token), the
// response headers every route answer carries, and the CORS preflight.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_http.hpp"

namespace zem::bridge {

inline constexpr std::string_view kTokenHeader = "x-zemra-bridge-token";

struct GuardConfig {
  std::vector<std::string> allowed_origins;  // matched byte for byte
  std::string expected_host;                 // "127.0.0.1:{port}"
};

// Every byte visible ASCII (0x20..0x7E) or a horizontal tab.
bool is_usable_header_value(std::string_view value);

// The Origin header's value when present, usable and allowed.
std::optional<std::string_view> allowed_origin(const GuardConfig& config,
                                               const RequestHeaders& headers);

// Origin and Host only (the pairing route, which has no token yet).
bool check_origin_and_host(const GuardConfig& config, const RequestHeaders& headers);

// Origin, Host and the session token, compared in constant time.
bool check_bridge_request(const GuardConfig& config, const RequestHeaders& headers,
                          std::string_view session_token);

void add_bridge_headers(const GuardConfig& config, BridgeResponse& response,
                        const RequestHeaders& headers);

// OPTIONS on a listed path: 204 with the CORS headers for an allowed
// origin, else 403 with nothing added.
BridgeResponse answer_preflight(const GuardConfig& config, const RequestHeaders& headers);

}  // namespace zem::bridge
