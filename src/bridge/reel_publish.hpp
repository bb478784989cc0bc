// The Instagram hand-off of a finished reel: the browser asks for it, the
// desktop signed in to the same account claims it, publishes the video and
// reports the outcome on the job's publish step.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge_http.hpp"
#include "bridge/creative_bridge_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::bridge {

struct BridgeContext;

bool reel_publish_waiting(ReelJobStore& store);
Result<Json> claim_reel_publish(ReelJobStore& store, const std::string& account);
Status update_reel_publish(ReelJobStore& store, const std::string& id,
                           const std::optional<std::string>& media_id,
                           const std::optional<std::string>& error);

// POST /reels/{id}/publish.
BridgeResponse handle_reel_publish(BridgeContext& ctx, BridgeRequest& req);

}  // namespace zem::bridge
