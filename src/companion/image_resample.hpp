// Triangle (bilinear) resampling whose support widens with the reduction, so
// that every source pixel counts in the result however small it is: a change
// of one pixel column in a full-HD frame still reaches a 32 x 18 thumbnail.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/screen_capture.hpp"

namespace zem::companion {

// Packed rows of 4 bytes a pixel, in the order the capture gives.
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0, height = 0;
  platform::PixelOrder order = platform::PixelOrder::kRgba;
};

// The source span and weights of each output position along one axis.
struct ResampleTaps {
  std::vector<std::uint32_t> first;  // first source index of output i
  std::vector<std::uint32_t> count;  // how many source indices it reads
  std::vector<float> weights;        // `stride` entries per output, summing to 1
  std::uint32_t stride = 0;
};
ResampleTaps triangle_taps(std::uint32_t source, std::uint32_t target);

// To 8-bit RGB (alpha dropped), `width` x `height`, rows packed.
std::vector<std::uint8_t> resize_rgb(const ImageView& source, std::uint32_t width, std::uint32_t height);

// To 8-bit grey with the Rec. 709 luma weights, `width` x `height`.
std::vector<std::uint8_t> resize_luma(const ImageView& source, std::uint32_t width, std::uint32_t height);

}  // namespace zem::companion
