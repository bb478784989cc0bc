// Full decoding check of an uploaded PNG or JPEG picture. The size is read
// from the image's header first: a picture too large to decode safely is
// refused before any pixel is decoded. No full-size picture is ever held
// (PNG rows one at a time, JPEG at an eighth of each side), and only two
// pictures are decoded at once.
#pragma once

#include <cstdint>
#include <string_view>

namespace zem::bridge {

inline constexpr std::uint64_t kMaxPhotoPixels = 50'000'000;
inline constexpr std::uint32_t kMaxPhotoSide = 20'000;

// True when `bytes` is a PNG or JPEG image (recognised from its content,
// whatever it was labelled) that decodes completely without error.
bool is_complete_png_or_jpeg(std::string_view bytes);

}  // namespace zem::bridge
