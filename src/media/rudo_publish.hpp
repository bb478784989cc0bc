// What the publish flows share: their work folder in the private temporary
// root, the rule that turns a title into a file-name stem, and the grab of
// one still frame of a clip as a JPEG.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::media {

// "zem-flow-publish", created when missing; never cached.
Result<std::filesystem::path> publish_work_dir(const Folders& folders = app_folders());

// `rudo_publish_cleanup`: deletes the regular files among `paths` that lie
// inside the work folder (never through a link, never a folder) and
// answers how many went.
Result<std::uint32_t> cleanup_publish_files(const std::vector<std::string>& paths,
                                            const Folders& folders = app_folders());

// Up to 60 characters: ASCII letters, digits and "-" kept, anything else
// one "_"; "clip" when nothing but underscores is left.
std::string safe_file_stem(std::string_view text);

// "1.500": milliseconds as seconds with three decimals.
std::string seek_position_text(std::uint64_t at_ms);

// `rudo_video_frame`: {base64, mimeType, atMs, bytes} of a 720-pixel-wide
// JPEG taken at `at_ms` (1500 when absent). ffmpeg gets `limit` to finish.
Result<Json> grab_video_frame(const std::string& video_path, std::optional<std::uint64_t> at_ms,
                              std::chrono::milliseconds limit, const Folders& folders = app_folders());

}  // namespace zem::media
