// The two routes that serve the browser directly: GET /health (is this a
// live, paired desktop, and is its image engine ready) and POST /image (one
// text-to-image generation on the local image engine).
#pragma once

#include <string>
#include <string_view>

#include "bridge/bridge_http.hpp"
#include "core/result.hpp"

namespace zem::bridge {

struct BridgeContext;

BridgeResponse handle_health(BridgeContext& ctx, BridgeRequest& req);
BridgeResponse handle_image(BridgeContext& ctx, BridgeRequest& req);

}  // namespace zem::bridge
