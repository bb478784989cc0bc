// `check_url_alive`: does a local development server answer? Only
// http(s)://localhost:PORT and http(s)://127.0.0.1:PORT are probed (parsed,
// not matched by prefix, so "http://localhost:@elsewhere/" is refused), no
// proxy is used, and a redirect is followed only while it stays on loopback.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zem::tools {

struct LoopbackUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // "localhost" or "127.0.0.1"
  int port = 0;
  std::string rest;    // path, query and fragment ("" or beginning with /, ? or #)
  std::string text() const;
};

// The URL when it names loopback exactly as accepted; nullopt otherwise.
std::optional<LoopbackUrl> parse_loopback_url(std::string_view url);

// Any status below 500 counts as alive; one retry under the other loopback
// name; `timeout` bounds each request.
bool check_url_alive(std::string_view url, std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace zem::tools
