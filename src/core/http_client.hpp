// HTTP client over libcurl for every outgoing request of the program.
// Bodies can be streamed both ways; responses are capped; error texts come
// from curl's error code, never from the request (URLs may carry secrets).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace zem {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent unless `upload` is set

  // Streamed upload: fills the buffer, returns the bytes written (0 = end).
  std::function<std::size_t(char* buffer, std::size_t capacity)> upload;
  std::optional<std::uint64_t> upload_size;  // Content-Length of a streamed upload

  std::chrono::milliseconds timeout{0};  // whole exchange; 0 = no limit
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // Abort when fewer than `low_speed_bytes` per second arrive for this long.
  std::chrono::seconds low_speed_time{0};
  long low_speed_bytes = 1;

  bool follow_redirects = false;
  long max_redirects = 5;
  // Never go through a proxy named by the environment (loopback probes).
  bool no_proxy = false;

  // Response body cap when it is collected in memory (ignored with on_body).
  std::size_t max_response_bytes = 64u << 20;
  // Streamed download: called with each chunk; return false to abort.
  std::function<bool(std::string_view chunk)> on_body;
  // The final response's status and headers, before its body is read;
  // return false to stop without reading the body (the request then fails
  // as aborted).
  std::function<bool(long status, const HttpHeaders& headers)> on_response_head;
  // Progress of the download (total 0 when unknown); return false to abort.
  std::function<bool(std::uint64_t done, std::uint64_t total)> on_progress;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final response, names as sent
  std::string body;     // empty when on_body took it
  std::string final_url;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailure { kNone, kTimeout, kConnect, kAborted, kTooLarge, kOther };

struct HttpError {
  HttpFailure kind = HttpFailure::kOther;
  std::string message;  // curl's text, e.g. "Couldn't connect to server"
};

// The request, or the reason it failed before a response arrived. A
// response with any status (404, 500) is a success here.
Result<HttpResponse> http_request(const HttpRequest& request, HttpError* error_out = nullptr);

// Percent-encodes a text for use in a query or form (RFC 3986 unreserved kept).
std::string url_encode(std::string_view text);

}  // namespace zem
