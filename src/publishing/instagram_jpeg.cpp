/*
 * Bytes go through a fixed sequence: byte count, decoding to RGBA, aspect ratio, resizing,
 * flattening to RGB, JPEG encoding, and a last check of the encoded size. Both decoders give the
 * same packed RGBA layout, so the later steps do not depend on the input format. Resizing is split
 * into a horizontal and a vertical pass, each driven by a table of weights computed once per axis.
 */
#include "publishing/instagram_jpeg.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zem::publishing {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The length test comes first, so memcmp does not run past a shorter input.
bool is_png(std::string_view b) { return b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0; }
bool is_jpeg(std::string_view b) {
  return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
         static_cast<unsigned char>(b[2]) == 0xFF;
}

// Both the sides and their product are bounded: 6000 x 4000 is exactly 24,000,000 pixels and
// passes, while 12000 x 2001 has allowed sides but 24,012,000 pixels and is refused.
bool size_allowed(std::uint64_t w, std::uint64_t h) {
  return w > 0 && h > 0 && w <= kMaxDecodeSide && h <= kMaxDecodeSide && w * h <= kMaxDecodePixels;
}

Result<RgbaImage> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return fail(kImageDecodeMessage);
  if (!size_allowed(image.width, image.height)) {
    png_image_free(&image);
    return fail(kImageDecodeMessage);
  }
  // The format must be set before PNG_IMAGE_SIZE is used, since the macro derives the bytes per
  // pixel from it. With RGBA, 1440 x 1440 needs 8,294,400 bytes.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(std::size_t(PNG_IMAGE_SIZE(image)));
  const bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) return fail(kImageDecodeMessage);
  return out;
}

// Owns one TurboJPEG handle and destroys it on each way out of the scope. Copying is deleted
// because two owners would destroy the same handle twice.
struct TjHandle {
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
  tjhandle h;
};

Result<RgbaImage> decode_jpeg(std::string_view bytes) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return fail(kImageDecodeMessage);
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.h, data, size, &w, &h, &subsamp, &colorspace) != 0) return fail(kImageDecodeMessage);
  if (w <= 0 || h <= 0 || !size_allowed(std::uint64_t(w), std::uint64_t(h))) return fail(kImageDecodeMessage);
  RgbaImage out;
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  out.pixels.resize(std::size_t(w) * std::size_t(h) * 4);
  // The pitch of 0 means rows of w * 4 bytes without padding, which is what the buffer was sized
  // for.
  if (tjDecompress2(tj.h, data, size, out.pixels.data(), w, 0, h, TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0)
    return fail(kImageDecodeMessage);
  return out;
}

double sinc(double x) {
  // The limit at zero; the division below would give NaN there.
  if (x == 0.0) return 1.0;
  const double px = M_PI * x;
  return std::sin(px) / px;
}

// The window is negative in places, about -0.135 at x = 1.5, so a weighted sum can land below 0 or
// above 255. to_byte deals with that at the end.
double lanczos3(double x) {
  x = std::fabs(x);
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// For each output index: the first source index and normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  // Row i starts at i * stride, and only its first count[i] entries are used; the rest stay 0.
  std::vector<float> weights;  // `stride` per output
  std::uint32_t stride = 0;
};

// Example, 2880 to 1440: ratio 2, scale 2, support 6, stride 14. Output 0 has its centre at 1.0,
// so the range -5 to 7 is cut to 0 to 7 and gives seven taps. When enlarging, scale stays 1 and
// the support is three source pixels each way.
Taps lanczos_taps(std::uint32_t source, std::uint32_t target) {
  const double ratio = double(source) / double(target);
  const double scale = std::max(1.0, ratio);  // widen the filter when reducing
  const double support = 3.0 * scale;
  Taps t;
  // The spare 2 covers the floor and the ceil below, which can each widen the range by less than
  // one pixel.
  t.stride = std::uint32_t(std::ceil(support * 2.0)) + 2;
  t.first.resize(target);
  t.count.resize(target);
  t.weights.assign(std::size_t(target) * t.stride, 0.0f);
  for (std::uint32_t i = 0; i < target; ++i) {
    // Pixel centres lie at half positions; without the 0.5 the picture would shift against its
    // source.
    const double center = (double(i) + 0.5) * ratio;
    const auto lo = std::int64_t(std::max(0.0, std::floor(center - support)));
    const auto hi = std::int64_t(std::min(double(source), std::ceil(center + support)));
    double sum = 0.0;
    std::vector<double> w;
    for (std::int64_t j = lo; j < hi; ++j) {
      const double v = lanczos3((double(j) + 0.5 - center) / scale);
      w.push_back(v);
      sum += v;
    }
    const auto n = std::min<std::size_t>(w.size(), t.stride);
    t.first[i] = std::uint32_t(lo);
    t.count[i] = std::uint32_t(n);
    // Dividing by the sum makes the weights add up to 1, so a flat colour keeps its value even at
    // the edges, where taps are cut off.
    for (std::size_t k = 0; k < n; ++k) t.weights[std::size_t(i) * t.stride + k] = float(sum != 0.0 ? w[k] / sum : 0.0);
  }
  return t;
}

// Rounded and clamped while still a long: 255.6 becomes 256 and then 255, and -3.2 becomes 0.
// Narrowing first would wrap around.
std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Result<RgbaImage> decode_post_image(std::string_view bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  if (is_jpeg(bytes)) return decode_jpeg(bytes);
  return fail(kImageDecodeMessage);
}

std::pair<std::uint32_t, std::uint32_t> post_fit(std::uint32_t w, std::uint32_t h) {
  // The tighter side decides, and smaller pictures are enlarged: 1080 x 1350 gives min(1.333,
  // 1.067), hence 1152 x 1440. A side is kept at 1 or more.
  const double factor = std::min(double(kPostBox) / w, double(kPostBox) / h);
  auto side = [&](std::uint32_t s) { return std::uint32_t(std::max(1.0, std::round(s * factor))); };
  return {side(w), side(h)};
}

RgbaImage lanczos3_resize(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
  // Horizontal pass into floats (width x source height), then vertical.
  const Taps hx = lanczos_taps(src.width, width);
  const Taps vy = lanczos_taps(src.height, height);
  // Kept as unrounded floats so that rounding happens once, after the second pass.
  std::vector<float> mid(std::size_t(width) * src.height * 4);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* row = src.pixels.data() + std::size_t(y) * src.width * 4;
    float* out = mid.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = hx.weights.data() + std::size_t(x) * hx.stride;
      const std::uint8_t* p = row + std::size_t(hx.first[x]) * 4;
      for (std::uint32_t k = 0; k < hx.count[x]; ++k, p += 4)
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      std::memcpy(out + std::size_t(x) * 4, acc, sizeof acc);
    }
  }
  RgbaImage dst;
  dst.width = width;
  dst.height = height;
  dst.pixels.resize(std::size_t(width) * height * 4);
  std::vector<float> acc(std::size_t(width) * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = vy.weights.data() + std::size_t(y) * vy.stride;
    // Whole rows are added up, weighted, instead of walking down each column, so the intermediate
    // buffer is read in memory order.
    for (std::uint32_t k = 0; k < vy.count[y]; ++k) {
      const float* row = mid.data() + std::size_t(vy.first[y] + k) * width * 4;
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * row[i];
    }
    std::uint8_t* out = dst.pixels.data() + std::size_t(y) * width * 4;
    for (std::size_t i = 0; i < acc.size(); ++i) out[i] = to_byte(acc[i]);
  }
  return dst;
}

std::vector<std::uint8_t> flatten_over_white(const RgbaImage& image) {
  const std::size_t n = std::size_t(image.width) * image.height;
  std::vector<std::uint8_t> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    // The 127 rounds the division to the nearest value. Alpha 255 returns the colour itself, alpha
    // 0 returns 255, and black at alpha 128 gives 32512 / 255 = 127.
    const unsigned a = image.pixels[i * 4 + 3];
    for (int c = 0; c < 3; ++c)
      rgb[i * 3 + c] = std::uint8_t((image.pixels[i * 4 + c] * a + 255u * (255u - a) + 127u) / 255u);
  }
  return rgb;
}

Result<std::string> prepare_instagram_jpeg(std::string_view bytes) {
  if (bytes.size() < kMinPostImageBytes || bytes.size() > kMaxPostImageBytes) return fail(kImageSizeMessage);
  auto image = ZEM_TRY(decode_post_image(bytes));
  const double ratio = double(image.width) / double(image.height);
  // Both ends are included: 1080 x 1350 is exactly 0.8 and passes.
  if (!(ratio >= 0.8 && ratio <= 1.91)) return fail(kImageAspectMessage);
  if (image.width != kPostBox || image.height != kPostBox) {
    const auto [w, h] = post_fit(image.width, image.height);
    image = lanczos3_resize(image, w, h);
  }
  const auto rgb = flatten_over_white(image);

  TjHandle tj(tjInitCompress());
  if (!tj.h) return fail(kJpegEncodeMessage);
  // A null pointer lets TurboJPEG allocate the output, so it must be released with tjFree, on
  // failure as well. The bytes are copied into `out` before that.
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  // Flags 0: baseline coding (no progressive scans).
  if (tjCompress2(tj.h, rgb.data(), int(image.width), 0, int(image.height), TJPF_RGB, &jpeg, &jpeg_size, TJSAMP_420,
                  92, 0) != 0) {
    tjFree(jpeg);
    return fail(kJpegEncodeMessage);
  }
  std::string out(reinterpret_cast<const char*>(jpeg), jpeg_size);
  tjFree(jpeg);
  if (out.size() > kMaxPreparedJpegBytes) return fail(kJpegTooLargeMessage);
  return out;
}

}  // namespace zem::publishing
