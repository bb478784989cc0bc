// The reference photo of a local 3D job: recognised from its bytes, its
// size read from the header and limited before any pixel is decoded, then
// decoded whole and written again as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zem::local_ai {

inline constexpr std::uint32_t kMaxPhotoSide = 8192;
inline constexpr std::uint64_t kMaxPhotoPixels = 32'000'000;

enum class PhotoFormat { kPng, kJpeg };

struct PhotoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// "Invalid photo format" when the bytes are neither PNG nor JPEG.
Result<PhotoFormat> photo_format(std::string_view bytes);
// "Invalid photo dimensions" when the header cannot be read.
Result<PhotoSize> photo_size(PhotoFormat format, std::string_view bytes);
// 8,192 pixels a side and 32,000,000 pixels in all at most.
bool photo_size_allowed(PhotoSize size);

// The photo checked and decoded, re-encoded as PNG; the messages of the
// checks above, "Reference image exceeds the supported dimensions" and
// "Reference image could not be decoded".
Result<std::string> reference_png(std::string_view bytes);

}  // namespace zem::local_ai
