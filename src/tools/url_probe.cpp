/*
 * Tells whether a development server on this machine answers over HTTP. The address is parsed into
 * a strict loopback form and requested, and redirects are followed by hand so that each target is
 * held to that form before it is fetched. When the first loopback name gives no live answer, the
 * probe is repeated under the other one.
 */
#include "tools/url_probe.hpp"

#include "core/http_client.hpp"
#include "core/utf8.hpp"

namespace zem::tools {

namespace {

constexpr int kMaxRedirects = 5;

// Refuses spaces, control characters and backslashes. The first character must also begin a path,
// query or fragment, since text() puts this part straight after the port.
bool safe_rest(std::string_view rest) {
  for (unsigned char c : rest)
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The search resumes after the inserted text, so a replacement that contains the search word is
// not replaced again. The search word must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// A Location header taken against the URL that answered with it.
std::optional<LoopbackUrl> redirect_target(const LoopbackUrl& base, std::string_view location) {
  location = trim_unicode(location);
  if (location.find("://") != std::string_view::npos) return parse_loopback_url(location);
  if (location.rfind("//", 0) == 0) return parse_loopback_url(base.scheme + ":" + std::string(location));
  LoopbackUrl next = base;
  if (!location.empty() && location.front() == '/') {
    next.rest = std::string(location);
  } else {
    // A relative target replaces the last path segment: against /a/b?x, the location c gives /a/c.
    // With an empty base path it gives /c.
    std::string path = base.rest.substr(0, base.rest.find_first_of("?#"));
    auto slash = path.rfind('/');
    next.rest = (slash == std::string::npos ? "/" : path.substr(0, slash + 1)) + std::string(location);
  }
  return safe_rest(next.rest) ? std::optional<LoopbackUrl>(next) : std::nullopt;
}

// True when a response below 500 arrives, following loopback redirects.
bool answers(LoopbackUrl url, std::chrono::milliseconds timeout) {
  // Hop 0 is the first request, so at most six are sent, each with its own timeout. A sixth
  // redirect still counts as alive, because the server did answer.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    HttpRequest req;
    req.url = url.text();
    req.timeout = timeout;
    req.connect_timeout = timeout;
    req.no_proxy = true;
    req.on_body = [](std::string_view) { return true; };  // the body is not kept
    auto resp = http_request(req);
    if (!resp) return false;
    if (resp->status >= 500) return false;
    if (resp->status < 300 || resp->status >= 400) return true;
    auto location = resp->header("Location");
    if (!location) return true;
    auto next = redirect_target(url, *location);
    if (!next) return true;  // it answered; the redirect would leave loopback
    url = *next;
  }
  return true;
}

}  // namespace

std::string LoopbackUrl::text() const { return scheme + "://" + host + ":" + std::to_string(port) + rest; }

std::optional<LoopbackUrl> parse_loopback_url(std::string_view url) {
  LoopbackUrl u;
  std::string_view rest;
  if (url.rfind("http://", 0) == 0) {
    u.scheme = "http";
    rest = url.substr(7);
  } else if (url.rfind("https://", 0) == 0) {
    u.scheme = "https";
    rest = url.substr(8);
  } else {
    return std::nullopt;
  }
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  u.rest = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  auto colon = authority.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = authority.substr(0, colon), port = authority.substr(colon + 1);
  if (host != "localhost" && host != "127.0.0.1") return std::nullopt;
  // Five digits at most keep the value within 99999, so the sum cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  if (!safe_rest(u.rest)) return std::nullopt;
  u.host = std::string(host);
  u.port = value;
  return u;
}

bool check_url_alive(std::string_view url_text, std::chrono::milliseconds timeout) {
  std::string trimmed(trim_unicode(url_text));
  auto url = parse_loopback_url(trimmed);
  if (!url) return false;
  if (answers(*url, timeout)) return true;
  std::string other = trimmed.find("localhost") != std::string::npos
                          ? replace_all(trimmed, "localhost", "127.0.0.1")
                          : replace_all(trimmed, "127.0.0.1", "localhost");
  auto second = parse_loopback_url(other);
  return second && answers(*second, timeout);
}

}  // namespace zem::tools
