// The bridge's route table: method, path pattern, body, guard, where the
// handler runs. Matching a path also tells the router whether the path is
// known at all (404) or only not for that method (405).
#pragma once

#include <cstddef>
#include <string_view>

#include "bridge/bridge_http.hpp"

namespace zem::bridge {

struct BridgeContext;

enum class BodyKind { kNone, kJson };
enum class GuardKind { kToken, kOriginAndHost };
// Handlers that wait on something (files, the image engine, image decoding)
// leave the server's I/O threads to the runtime.
enum class RunOn { kServer, kWorkers, kBlocking };

using RouteHandler = BridgeResponse (*)(BridgeContext&, BridgeRequest&);

struct Route {
  Method method;
  std::string_view pattern;  // "{id}" stands for one non-empty segment
  BodyKind body;
  std::size_t body_limit;
  GuardKind guard;
  RunOn run_on;
  RouteHandler handler;
};

struct RouteMatch {
  const Route* route = nullptr;  // the route for this method
  bool path_known = false;       // some route has this path
  std::string_view param;
};

RouteMatch match_route(Method method, std::string_view path);

// The Allow header value of a known path ("GET, OPTIONS").
std::string allowed_methods(std::string_view path);

}  // namespace zem::bridge
