// Local 3D generation: one reference photo turned into a textured GLB
// model by the user's own TripoSR installation, driven by a script of ours
// in a per-job folder, one job at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::local_ai {

struct TeachingConfig {
  std::string python;   // the interpreter of the TripoSR environment
  std::string root;     // the checkout that holds "tsr"
  std::string weights;  // "config.yaml" and "model.ckpt"

  Json to_json() const;
};

inline constexpr char kTeachingConfigFile[] = "teaching-local.json";
inline constexpr char kTeachingProgressEvent[] = "teaching:local-progress";
// At most ten progress events a second (the last line always): enough to
// follow a job, and a script printing without pause cannot flood the views.
inline constexpr std::chrono::milliseconds kTeachingProgressInterval{100};
inline constexpr char kTeachingReadyMessage[] =
    "Runtime files found. CUDA and generation are checked when you reconstruct a photo.";

// The main windows, "elvy-companion-popup" and "elvy-screen-guide" only.
Status require_app_window(std::string_view label);

// An object with the three keys in any order (unknown keys ignored, none
// twice) or an array of exactly three strings.
std::optional<TeachingConfig> parse_teaching_config(std::string_view text);
Status check_teaching_runtime(const TeachingConfig& config);
Result<TeachingConfig> load_teaching_config(const std::filesystem::path& roaming);
Status save_teaching_config(const std::filesystem::path& roaming, const TeachingConfig& config);
// The status answer: configured with the configuration, or the loader's text.
JsonMap teaching_status(const std::filesystem::path& roaming);

// 1 to 80 ASCII letters, digits and "-".
bool valid_job_id(std::string_view id);

// Sets the cancel flag of a running job; "Local queue unavailable" when the
// registry cannot be used.
Status cancel_teaching_job(std::string_view id);

struct TeachingJobOptions {
  std::filesystem::path roaming;
  std::chrono::milliseconds time_limit{300000};
  std::chrono::milliseconds poll{100};
  std::chrono::milliseconds progress_interval = kTeachingProgressInterval;
  std::function<void(const Json&)> on_progress;  // {"id","message"}
};

// The whole job: checks, admission, the sandboxed run, the GLB checks;
// the answer is the result record or the failure message.
Result<Json> run_teaching_job(const TeachingJobOptions& options, std::string_view id, std::string_view reference);

// The script the job runs, as written into the job folder.
std::string_view teaching_generate_script();

// Cut points of the error collector: at 8,000 bytes the text keeps its last
// 4,000 characters; a failure shows the last 1,200.
std::string last_characters(std::string_view text, std::size_t count);
void append_error_line(std::string& text, std::string_view line);

}  // namespace zem::local_ai
