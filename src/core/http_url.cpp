/*
 * Splits an http or https address into scheme, host and rest, and decides from the result whether
 * a secret may be sent there. An address outside the plain form is refused rather than repaired,
 * and secret_may_travel_to takes a refusal as a no.
 */
#include "core/http_url.hpp"

#include "core/utf8.hpp"

namespace zem {

namespace {

// ASCII only, whatever locale the process runs under.
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(unsigned char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool host_char(unsigned char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

}  // namespace

std::optional<HttpUrlParts> parse_http_url(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  HttpUrlParts parts;
  parts.scheme = to_lower_ascii(url.substr(0, sep));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  const std::string_view after = url.substr(sep + 3);
  const auto end = after.find_first_of("/?#");
  const std::string_view authority = after.substr(0, end);
  parts.rest = end == std::string_view::npos ? std::string() : std::string(after.substr(end));
  // With user information the text before the '@' could pass for the host, so such an address is
  // refused.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    // For "[::1]:8080" the host is "[::1]" and the tail ":8080"; "[::1]x" is refused.
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty() && tail.front() != ':') return std::nullopt;
    if (!tail.empty()) port = tail.substr(1);
    for (unsigned char c : host.substr(1, host.size() - 2))
      if (!ascii_hex(c) && c != ':' && c != '.') return std::nullopt;
  } else {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    for (unsigned char c : host)
      if (!host_char(c)) return std::nullopt;
  }
  if (host.empty() || host == "[]" || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (unsigned char c : port) {
    if (!ascii_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  parts.host = to_lower_ascii(host);
  return parts;
}

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

bool secret_may_travel_to(std::string_view url) {
  auto parts = parse_http_url(url);
  if (!parts) return false;
  // Both comparisons are case-sensitive and rely on parse_http_url having lowered the scheme and
  // the host.
  return parts->scheme == "https" || is_loopback_host(parts->host);
}

}  // namespace zem
