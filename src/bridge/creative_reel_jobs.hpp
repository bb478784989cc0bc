// Reel jobs: the request record and its checks, the one-at-a-time queue, the
// browser's routes (submit, status, cancel, file) and the desktop's render
// commands (claim, update, cancelled).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/bridge_http.hpp"
#include "bridge/creative_bridge_state.hpp"
#include "core/json_decode.hpp"
#include "core/result.hpp"

namespace zem {

template <>
struct JsonDecode<bridge::ReelRequest> {
  static std::string expected() { return "struct ReelRequest"; }
  static Result<bridge::ReelRequest> decode(const Json& v);
};

}  // namespace zem

namespace zem::bridge {

struct BridgeContext;

inline constexpr std::size_t kReelHistoryLimit = 20;

// The first `limit` characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t limit);

// Written back with every key, in the record's order.
Json reel_request_json(const ReelRequest& request);
std::string reel_status_text(const ReelStatus& status);

// The first failed check of the request's own values, in order; nothing
// when they all pass.
std::optional<std::string> check_reel_request(const ReelRequest& request);

// Queues a checked request: one job waiting or rendering at a time, the
// history pruned to 20. A refusal carries the check's message.
struct ReelRefusal {
  std::string message;
};
std::variant<ReelStatus, ReelRefusal> queue_reel_job(ReelJobStore& store, ReelRequest request,
                                                     std::optional<std::string> account);
// The first job that is queued or running.
std::optional<std::string> active_reel_job_id(ReelJobStore& store);

// Ends the open reel work when the browser's connection is closed.
void close_bridge_jobs(ReelJobStore& store);

// The desktop's render commands.
Result<Json> claim_reel_job(ReelJobStore& store);
struct ReelUpdate {
  std::string id;
  std::string stage;
  std::string message;
  std::optional<std::string> output_path;
  Json report;  // null when not given
};
Status update_reel_job(ReelJobStore& store, const std::filesystem::path& videos_folder,
                       const ReelUpdate& update);
bool reel_job_cancelled(ReelJobStore& store, std::string_view id);

// The finished video of a completed job, opened for streaming; nothing for
// every failure (the route answers them all with the same 404).
std::optional<FileBody> open_reel_file(const std::filesystem::path& output_path,
                                       const std::filesystem::path& videos_folder);

// Route handlers.
BridgeResponse handle_new_reel(BridgeContext& ctx, BridgeRequest& req);
BridgeResponse handle_reel_status(BridgeContext& ctx, BridgeRequest& req);
BridgeResponse handle_reel_cancel(BridgeContext& ctx, BridgeRequest& req);
BridgeResponse handle_reel_file(BridgeContext& ctx, BridgeRequest& req);

}  // namespace zem::bridge
