// Image post jobs: the browser hands over one generated picture with its
// caption, the desktop claims it, publishes it and reports the outcome.
// Every step is appended to a history file first, so a post that may have
// reached Instagram is never sent again after a restart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_http.hpp"
#include "bridge/creative_bridge_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::bridge {

struct BridgeContext;

inline constexpr char kPostHistoryFileName[] = "corvanta-post-status.jsonl";
inline constexpr char kPostStagingFolder[] = "corvanta-posts";
inline constexpr std::size_t kPostHistoryLimit = 2'097'152;
inline constexpr std::size_t kPostJobsKept = 20;

struct PostStatus {
  std::string id;
  std::string state;  // queued, running, published, failed, unconfirmed
  std::string message;
  std::optional<std::string> media_id;
};

struct PostJob {
  PostStatus status;
  std::string image;  // emptied once claimed
  std::string caption;
  std::string account_id;
  std::string extension = "png";
  bool dispatched = false;
  // The image written out by the claim, until the post's outcome is known.
  std::filesystem::path staged_file;
};

std::string post_status_json(const PostStatus& status);

// Reads the history once per run of the program (later starts keep what
// memory holds); every post not confirmed published comes back unconfirmed.
Status load_post_history(PostJobStore& store, const std::filesystem::path& roaming_folder);

// One history line for the job; the caller holds the jobs lock.
Status append_post_history(PostJobStore& store, const PostJob& job);

// The desktop's commands, once its account is known.
bool has_unclaimed_post(PostJobStore& store, const std::optional<std::string>& account);
Result<Json> claim_post(PostJobStore& store, const std::string& account,
                        const std::filesystem::path& local_folder);
Status update_post(PostJobStore& store, const std::string& id,
                   const std::optional<std::string>& media_id,
                   const std::optional<std::string>& error);

// POST /posts and GET /posts/{id}.
BridgeResponse handle_new_post(BridgeContext& ctx, BridgeRequest& req);
BridgeResponse handle_post_status(BridgeContext& ctx, BridgeRequest& req);

}  // namespace zem::bridge
