/*
 * Resolves a request's method and path against one fixed table of routes. The session calls
 * match_route once the head is parsed, then takes the body kind, size limit, guard and place to
 * run from the entry it gets back. When the path is known but the method is not, it calls
 * allowed_methods to fill the Allow header.
 */
#include "bridge/bridge_routes.hpp"

#include <array>

#include "bridge/creative_bridge.hpp"
#include "bridge/creative_reel_jobs.hpp"
#include "bridge/image_relay.hpp"
#include "bridge/pairing.hpp"
#include "bridge/post_jobs.hpp"
#include "bridge/reel_publish.hpp"

namespace zem::bridge {

namespace {

constexpr std::size_t kLimit = kDefaultBodyLimit;

// Entries marked kServer run on the connection's own I/O thread, so a handler there that waits
// would stall the other connections on that thread.
const std::array<Route, 10> kRoutes = {{
    {Method::kPost, "/pair", BodyKind::kJson, kLimit, GuardKind::kOriginAndHost, RunOn::kWorkers,
     handle_pair},
    {Method::kGet, "/health", BodyKind::kNone, kLimit, GuardKind::kToken, RunOn::kWorkers,
     handle_health},
    {Method::kPost, "/image", BodyKind::kJson, kLimit, GuardKind::kToken, RunOn::kWorkers,
     handle_image},
    {Method::kPost, "/posts", BodyKind::kJson, kLimit, GuardKind::kToken, RunOn::kWorkers,
     handle_new_post},
    {Method::kGet, "/posts/{id}", BodyKind::kNone, kLimit, GuardKind::kToken, RunOn::kServer,
     handle_post_status},
    {Method::kPost, "/reels", BodyKind::kJson, kReelBodyLimit, GuardKind::kToken, RunOn::kWorkers,
     handle_new_reel},
    {Method::kGet, "/reels/{id}", BodyKind::kNone, kLimit, GuardKind::kToken, RunOn::kServer,
     handle_reel_status},
    {Method::kPost, "/reels/{id}/cancel", BodyKind::kNone, kLimit, GuardKind::kToken,
     RunOn::kServer, handle_reel_cancel},
    {Method::kPost, "/reels/{id}/publish", BodyKind::kJson, kLimit, GuardKind::kToken,
     RunOn::kWorkers, handle_reel_publish},
    {Method::kGet, "/reels/{id}/file", BodyKind::kNone, kLimit, GuardKind::kToken,
     RunOn::kBlocking, handle_reel_file},
}};

// Matches one pattern; "{id}" takes one non-empty segment.
bool matches(std::string_view pattern, std::string_view path, std::string_view& param) {
  // Each round strips a slash and one segment from both sides, and both must run out together. For
  // "/reels/7/file" against "/reels/{id}", two rounds leave "/file" facing an empty pattern, so it
  // fails.
  while (!pattern.empty() || !path.empty()) {
    if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/')
      return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    std::string_view want = pattern.substr(0, pattern.find('/'));
    std::string_view got = path.substr(0, path.find('/'));
    if (want == "{id}") {
      if (got.empty()) return false;
      // Stays set even if a later segment fails, so callers pass a fresh param for each route.
      param = got;
    } else if (want != got) {
      return false;
    }
    pattern.remove_prefix(want.size());
    path.remove_prefix(got.size());
  }
  return true;
}

const char* method_name(Method m) {
  switch (m) {
    case Method::kGet: return "GET";
    case Method::kPost: return "POST";
    case Method::kOptions: return "OPTIONS";
    case Method::kOther: break;
  }
  return "";
}

}  // namespace

RouteMatch match_route(Method method, std::string_view path) {
  RouteMatch match;
  for (const Route& route : kRoutes) {
    std::string_view param;
    if (!matches(route.pattern, path, param)) continue;
    // The scan goes on after a method mismatch, since another entry may share the path; POST
    // "/health" ends with path_known set and no route.
    match.path_known = true;
    if (route.method == method || method == Method::kOptions) {
      match.route = &route;
      match.param = param;
      return match;
    }
  }
  return match;
}

std::string allowed_methods(std::string_view path) {
  std::string out;
  for (const Route& route : kRoutes) {
    std::string_view param;
    if (!matches(route.pattern, path, param)) continue;
    out += method_name(route.method);
    out += ", ";
  }
  // Each method leaves a trailing comma that OPTIONS completes: "/reels/7" gives "GET, OPTIONS".
  return out + "OPTIONS";
}

}  // namespace zem::bridge
