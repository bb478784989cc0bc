#include "bridge/image_relay.hpp"

#include "bridge/creative_bridge.hpp"

namespace zem::bridge {

BridgeResponse handle_health(BridgeContext&, BridgeRequest&) { return BridgeResponse(501); }
BridgeResponse handle_image(BridgeContext&, BridgeRequest&) { return BridgeResponse(501); }

}  // namespace zem::bridge
