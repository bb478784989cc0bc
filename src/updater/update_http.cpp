/*
 * Performs the updater's GET requests and decides which addresses they may reach. The request loop
 * checks the address, sends one request and, on a redirect, resolves the new location and starts
 * again, so no hop escapes the check. The response head callback records the status and any
 * Location and stops responses whose body is not wanted. What it recorded is then examined in a
 * fixed order to name the failure.
 */
#include "updater/update_http.hpp"

#include <cctype>

#include "core/utf8.hpp"
#include "core/http_status.hpp"

namespace zem::updater {

namespace {

struct Parsed {
  std::string scheme;  // lower case
  std::string authority;
  std::size_t rest = 0;  // offset of the path, query or fragment in the address
};

// The scheme is lowered for comparison while the authority keeps its spelling. With no path, query
// or fragment, rest equals the length of the address, so cutting there yields an empty string.
std::optional<Parsed> split_address(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Parsed p;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    p.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  const std::size_t start = colon + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  p.authority = std::string(url.substr(start, end - start));
  p.rest = end;
  return p;
}

// Brackets are handled first because an IPv6 host contains colons itself: [::1]:80 gives [::1],
// and example:80 gives example.
std::string host_of(const std::string& authority) {
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

bool is_loopback_http(std::string_view url) {
  auto p = split_address(url);
  return p && p->scheme == "http";
}

}  // namespace

std::optional<std::string> refuse_update_address(std::string_view url) {
  auto p = split_address(url);
  if (p && p->authority.find('@') == std::string::npos && !host_of(p->authority).empty()) {
    if (p->scheme == "https") return std::nullopt;
    if (p->scheme == "http" && host_of(p->authority) == "127.0.0.1") return std::nullopt;
  }
  return std::string("only https addresses are accepted for updates");
}

std::string resolve_location(std::string_view base, std::string_view location) {
  if (split_address(location)) return std::string(location);
  auto p = split_address(base);
  if (!p) return std::string(location);
  if (location.starts_with("//")) return p->scheme + ":" + std::string(location);
  const std::string origin = std::string(base.substr(0, p->rest));
  if (location.starts_with("/")) return origin + std::string(location);
  std::string_view path = base.substr(p->rest);
  path = path.substr(0, path.find_first_of("?#"));
  if (location.starts_with("?")) return origin + std::string(path) + std::string(location);
  auto slash = path.rfind('/');
  std::string dir = slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash + 1));
  return origin + dir + std::string(location);
}

UpdateGetResult update_get(const UpdateGet& get) {
  using Failure = UpdateGetResult::Failure;
  UpdateGetResult out;
  std::string url = get.url;
  for (int hop = 0;; ++hop) {
    if (auto why = refuse_update_address(url)) {
      out.failure = Failure::kRequest;
      out.message = *why;
      return out;
    }
    HttpRequest req;
    req.url = url;
    req.headers = get.headers;
    req.timeout = get.timeout;
    req.low_speed_time = get.low_speed_time;
    req.no_proxy = is_loopback_http(url);
    req.max_response_bytes = get.max_body_bytes;

    long status = 0;
    bool head_seen = false;
    std::optional<std::string> location;
    std::optional<Error> hook_error;
    req.on_response_head = [&](long s, const HttpHeaders& headers) {
      status = s;
      if (s >= 300 && s < 400) {
        // A redirect with a Location stops here, before on_head can run; one without it ends as a
        // status failure.
        location = header_value(headers, "Location");
        if (location) return false;
      }
      if (s < 200 || s >= 300) return false;
      head_seen = true;
      if (get.on_head) {
        if (auto st = get.on_head(headers); !st) {
          hook_error = st.error();
          return false;
        }
      }
      return true;
    };
    if (get.on_chunk) {
      req.on_body = [&](std::string_view chunk) {
        if (auto st = get.on_chunk(chunk); !st) {
          hook_error = st.error();
          return false;
        }
        return true;
      };
    }

    HttpError error;
    auto response = http_request(req, &error);
    // Causes recorded by the callbacks are tested before the response, because a callback that
    // returns false also ends the request. Testing the response first would report a refused hook,
    // a redirect or a 404 as a transport failure.
    if (hook_error) {
      out.failure = Failure::kHook;
      out.message = hook_error->message;
      return out;
    }
    if (location) {
      // Five redirects are followed, so the sixth response may not be another one.
      if (hop >= kMaxRedirects) {
        out.failure = Failure::kRequest;
        out.message = fmt::format("more than {} redirects", kMaxRedirects);
        return out;
      }
      url = resolve_location(url, *location);
      continue;
    }
    if (status != 0 && (status < 200 || status >= 300)) {
      out.failure = Failure::kStatus;
      out.status = status;
      out.message = "HTTP " + http_status_text(status);
      return out;
    }
    if (!response) {
      out.failure = head_seen ? Failure::kStream : Failure::kRequest;
      out.transport = error.kind;
      out.message = error.message;
      return out;
    }
    out.status = response->status;
    out.body = std::move(response->body);
    return out;
  }
}

}  // namespace zem::updater
