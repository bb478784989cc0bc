// Model files: the download with resume and checksum, the models folder,
// its listing and deletion, and free disk space.
//
// A download writes to "<dest>.part" and renames it to <dest> only when the
// body is complete and, when a digest was given, verified, so a partial file
// is never listed or started. A later download to the same destination
// resumes the ".part" file with a Range request. A destination may not end
// in ".part" itself (that is another download's partial file), and nothing
// is created on disk before every check of the request has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "local_ai/local_ai_states.hpp"

namespace zem::local_ai {

inline constexpr char kDownloadProgressEvent[] = "local-model-download-progress";

struct TransferProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  float pct = 0;
  Json to_json() const;  // {downloaded, total, pct}; pct null when not finite
};

struct DownloadRequest {
  std::string url;
  std::string dest_path;
  std::optional<std::string> expected_sha256;
};

struct DownloadOptions {
  int attempts = 5;
  std::chrono::milliseconds retry_delay{1500};
  // A body that brings no byte for this long is a broken transfer (retried).
  std::chrono::milliseconds stall_timeout{60000};
  std::chrono::milliseconds progress_interval{200};
  std::function<void(const TransferProgress&)> on_progress;
};

// "<local app data>/local-models", created with missing parents.
Result<std::filesystem::path> local_models_dir(const Folders& folders);

// Downloads `req.url` to `req.dest_path`, which must lie in `models_dir`.
// Null on success, else the message. Registers itself in `state` so that a
// cancel stops it and a second download to the same file is refused.
Status download_model(LocalRuntimeState& state, const std::filesystem::path& models_dir,
                      const DownloadRequest& req, const DownloadOptions& options);

// Stops every download running now; they end with "Download cancelled".
void cancel_downloads(LocalRuntimeState& state);

// The "*.gguf" entries of the models folder, largest first.
Result<Json> list_models(const std::filesystem::path& models_dir);

// Deletes one model file of the models folder; the size it had.
Result<std::uint64_t> delete_model(const std::filesystem::path& models_dir, std::string_view file);

// Free bytes for this user on the volume of `path` (or of its parent when
// `path` does not exist yet).
Result<std::uint64_t> free_disk_space(const std::string& path);

// The SHA-256 of a file's content read in pieces, as 64 lowercase hex digits.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace zem::local_ai
