// The picture of a Codex image run: checked from its header before anything
// is written (PNG or JPEG, bounded size and dimensions), then stored in a
// fresh private folder "zem-vision-{pid}-{nanoseconds}" of the app's private
// temporary root, which the run removes when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zem::agents {

inline constexpr std::size_t kMaxVisionBase64Chars = 12'000'000;
inline constexpr std::uint32_t kMaxVisionSide = 8192;
inline constexpr std::uint64_t kMaxVisionPixels = 20'000'000;

enum class VisionFormat { kPng, kJpeg };

struct VisionImage {
  std::string bytes;  // as sent, decoded once and never re-encoded
  VisionFormat format = VisionFormat::kPng;
  std::uint32_t width = 0, height = 0;
};

// Decodes and checks the picture; the messages are the user's:
// "Vision image is too large", "Invalid image encoding", "Invalid image",
// "Vision accepts JPEG or PNG images", "Unsupported image",
// "Unsupported image dimensions".
Result<VisionImage> decode_vision_image(std::string_view base64_text);

// The run's folder; removed (picture first, then the folder when empty)
// when the object goes.
class VisionFolder {
 public:
  // Makes exactly one new folder level, mode 0700; fails when the name
  // exists already (nothing is ever reused).
  static Result<VisionFolder> create(const std::filesystem::path& temp_root);

  VisionFolder(VisionFolder&& other) noexcept;
  VisionFolder& operator=(VisionFolder&&) = delete;
  VisionFolder(const VisionFolder&) = delete;
  ~VisionFolder();

  // Writes the picture as selection.png / selection.jpg (a new file, links
  // refused); on failure the folder is removed at once.
  Status store(const VisionImage& image);

  const std::filesystem::path& folder() const { return folder_; }
  // Empty until a picture is stored.
  std::filesystem::path picture() const { return file_.empty() ? std::filesystem::path() : folder_ / file_; }

 private:
  explicit VisionFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void remove();
  std::filesystem::path folder_;
  std::string file_;
};

}  // namespace zem::agents
