// GET requests of the updater. Every address, the first and each redirect
// target, must be https (plain http only to 127.0.0.1, for loopback test
// servers); redirects are followed here, not by the client, so that rule
// holds for every hop, and at most five of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/result.hpp"

namespace zem::updater {

inline constexpr int kMaxRedirects = 5;

// Why an address may not be fetched (nullopt: it may).
std::optional<std::string> refuse_update_address(std::string_view url);

// `location` (a redirect's Location header) resolved against `base`.
std::string resolve_location(std::string_view base, std::string_view location);

struct UpdateGet {
  std::string url;
  HttpHeaders headers;
  std::chrono::milliseconds timeout{0};  // whole exchange of each hop; 0 = none
  std::chrono::seconds low_speed_time{0};
  std::size_t max_body_bytes = 1u << 20;  // when the body is collected
  // The final response's head (status 2xx only); an error stops the request.
  std::function<Status(const HttpHeaders& headers)> on_head;
  // Each body chunk of a 2xx response; unset: the body is collected.
  std::function<Status(std::string_view chunk)> on_chunk;
};

struct UpdateGetResult {
  enum class Failure {
    kNone,
    kRequest,  // no final response (refused address, connection, TLS, time-out, redirects)
    kStatus,   // a final response outside 200..299
    kStream,   // the body broke off after a 2xx head
    kHook,     // on_head or on_chunk refused
  } failure = Failure::kNone;
  HttpFailure transport = HttpFailure::kNone;  // the client's kind, for kRequest and kStream
  std::string message;  // the client's or the hook's text; "HTTP 404 Not Found" for kStatus
  long status = 0;
  std::string body;  // when collected
};

UpdateGetResult update_get(const UpdateGet& get);

}  // namespace zem::updater
