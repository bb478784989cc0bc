// Where a request that carries a secret may go. The address is parsed the
// way the HTTP client reads it, not matched by prefix: in
// "http://localhost:1@elsewhere/" the host is "elsewhere".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zem {

struct HttpUrlParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::string rest;    // the path, query and fragment ("" or from the first "/", "?" or "#")
};

// An absolute http(s) address with a plain host and an optional numeric
// port; nothing when it has user information, an empty or unusual host,
// or characters an address never holds raw (blanks, controls, backslash).
std::optional<HttpUrlParts> parse_http_url(std::string_view url);

// "localhost", "127.0.0.1" or "[::1]".
bool is_loopback_host(std::string_view host);

// True for https to any host, and for plain http to this machine (a local
// stand-in or relay): a secret sent anywhere else could be read on the way.
bool secret_may_travel_to(std::string_view url);

}  // namespace zem
