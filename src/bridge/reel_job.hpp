// Reel jobs: the browser's request as received, what the browser sees of the
// job, and the bookkeeping the desktop's render worker and publish step use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zem::bridge {

// The body of POST /reels, kept unchanged (no trimming, no normalising).
struct ReelRequest {
  std::string topic;
  std::uint16_t duration_seconds = 0;
  std::string language;
  std::optional<std::string> brand_id;
  Json brand_snapshot;  // null when not given
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> product_image;
  std::optional<std::string> visual_mode;
  bool allow_cloud_video = false;
  std::optional<std::string> cloud_video_provider;
  std::optional<std::vector<std::string>> storyboard;
  std::optional<std::string> visual_prompt;
  std::optional<std::vector<std::string>> scene_images;
  std::optional<std::vector<std::string>> overlays;
  std::optional<std::vector<std::string>> cameras;
  std::optional<std::string> captions;
  std::optional<std::string> design;
  std::optional<std::string> transition;
};

enum class ReelState { kQueued, kRunning, kCompleted, kFailed, kCancelled };
const char* reel_state_name(ReelState state);

// The Instagram hand-off of a finished reel; state is one of "queued",
// "running", "published", "failed", "cancelled".
struct ReelPublishStatus {
  std::string state;
  std::string message;
  std::optional<std::string> media_id;
};

struct ReelStatus {
  std::string id;
  ReelState state = ReelState::kQueued;
  std::string stage = "queued";
  std::string message;
  std::optional<std::string> output_name;
  Json report;  // null until completion
  std::optional<ReelPublishStatus> publish;
};

struct ReelJob {
  ReelRequest request;
  ReelStatus status;
  std::optional<std::filesystem::path> output_path;  // canonical, set at completion
  std::optional<std::string> submitting_account;
  std::optional<std::string> publish_caption;
  bool cancel_requested = false;
};

}  // namespace zem::bridge
