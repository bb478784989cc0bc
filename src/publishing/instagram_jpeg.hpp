// Turning a rendered picture into a JPEG the Instagram feed takes: 16 bytes
// to 12 MiB of PNG or JPEG (recognised by content), an aspect ratio between
// 4:5 and 1.91:1, fitted into 1440 x 1440 with a three-lobe Lanczos filter,
// transparency laid over white, baseline JPEG at quality 92, at most 8 MiB.
//
// The size is read from the header first: a picture with more pixels than
// can be decoded in bounded memory is refused before any pixel is decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zem::publishing {

inline constexpr std::uint64_t kMinPostImageBytes = 16;
inline constexpr std::uint64_t kMaxPostImageBytes = 12ull << 20;
inline constexpr std::uint64_t kMaxPreparedJpegBytes = 8ull << 20;
inline constexpr std::uint32_t kPostBox = 1440;
inline constexpr std::uint32_t kMaxDecodeSide = 12000;
inline constexpr std::uint64_t kMaxDecodePixels = 24'000'000;

inline constexpr char kImageSizeMessage[] = "The image is missing or exceeds the 12 MB publishing limit.";
inline constexpr char kImageDecodeMessage[] = "The post image could not be decoded.";
inline constexpr char kImageAspectMessage[] =
    "Instagram feed photos require an aspect ratio between 4:5 and 1.91:1. Choose Square, Portrait or Banner "
    "before publishing.";
inline constexpr char kJpegEncodeMessage[] = "Could not prepare an Instagram-compatible JPEG.";
inline constexpr char kJpegTooLargeMessage[] = "The prepared Instagram image exceeds 8 MB.";

// Packed 8-bit RGBA rows.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// The picture decoded, or the decode message.
Result<RgbaImage> decode_post_image(std::string_view bytes);

// The sides an image of `w` x `h` gets in the 1440 box.
std::pair<std::uint32_t, std::uint32_t> post_fit(std::uint32_t w, std::uint32_t h);

// Lanczos (a = 3) on each channel, to `width` x `height`.
RgbaImage lanczos3_resize(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

// Packed RGB over opaque white: floor((c*a + 255*(255-a) + 127) / 255).
std::vector<std::uint8_t> flatten_over_white(const RgbaImage& image);

// The whole preparation: the JPEG bytes or one of the messages above.
Result<std::string> prepare_instagram_jpeg(std::string_view bytes);

}  // namespace zem::publishing
