#include "companion/image_resample.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace zem::companion {

namespace {

struct ChannelIndex {
  int r, g, b;
};
ChannelIndex channels_of(platform::PixelOrder order) {
  return order == platform::PixelOrder::kBgra ? ChannelIndex{2, 1, 0} : ChannelIndex{0, 1, 2};
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Runs the vertical pass over horizontally resampled rows made on demand.
// Output rows read increasing, overlapping windows of source rows, so a ring
// as deep as the widest window keeps every row computed exactly once.
template <typename MakeRow>
std::vector<std::uint8_t> separable(std::uint32_t source_height, std::uint32_t row_floats, std::uint32_t height,
                                    MakeRow make_row) {
  const ResampleTaps vertical = triangle_taps(source_height, height);
  const std::uint32_t depth = std::max<std::uint32_t>(vertical.stride, 1);
  std::vector<float> ring(std::size_t(depth) * row_floats);
  std::vector<std::int64_t> held(depth, -1);
  std::vector<float> sum(row_floats);
  std::vector<std::uint8_t> out(std::size_t(height) * row_floats);
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* w = &vertical.weights[std::size_t(oy) * vertical.stride];
    for (std::uint32_t k = 0; k < vertical.count[oy]; ++k) {
      const std::uint32_t sy = vertical.first[oy] + k;
      float* row = &ring[std::size_t(sy % depth) * row_floats];
      if (held[sy % depth] != sy) {
        make_row(sy, row);
        held[sy % depth] = sy;
      }
      const float wk = w[k];
      for (std::uint32_t i = 0; i < row_floats; ++i) sum[i] += wk * row[i];
    }
    std::uint8_t* o = &out[std::size_t(oy) * row_floats];
    for (std::uint32_t i = 0; i < row_floats; ++i) o[i] = to_byte(sum[i]);
  }
  return out;
}

}  // namespace

ResampleTaps triangle_taps(std::uint32_t source, std::uint32_t target) {
  ResampleTaps taps;
  if (!source || !target) return taps;
  const double ratio = double(source) / double(target);
  const double scale = std::max(ratio, 1.0);
  const double support = scale;  // the triangle's radius of 1, widened
  taps.stride = static_cast<std::uint32_t>(std::ceil(2 * support)) + 2;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(std::size_t(target) * taps.stride, 0.0f);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double center = (i + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
    const auto right = static_cast<std::int64_t>(std::min<double>(source, std::ceil(center + support)));
    std::vector<double> w;
    double total = 0;
    for (std::int64_t j = left; j < right; ++j) {
      const double v = std::max(0.0, 1.0 - std::fabs((double(j) + 0.5 - center) / scale));
      w.push_back(v);
      total += v;
    }
    // Drop the zero weights at both ends so the span is exactly what counts.
    std::size_t lo = 0, hi = w.size();
    while (lo < hi && w[lo] == 0) ++lo;
    while (hi > lo && w[hi - 1] == 0) --hi;
    if (lo == hi) {  // a target pixel between source centres: nearest
      lo = std::min<std::size_t>(static_cast<std::size_t>(center - left), w.size() - 1);
      hi = lo + 1;
      w[lo] = total = 1;
    }
    taps.first[i] = static_cast<std::uint32_t>(left + static_cast<std::int64_t>(lo));
    taps.count[i] = static_cast<std::uint32_t>(hi - lo);
    for (std::size_t k = lo; k < hi; ++k)
      taps.weights[std::size_t(i) * taps.stride + (k - lo)] = static_cast<float>(w[k] / total);
  }
  return taps;
}

std::vector<std::uint8_t> resize_rgb(const ImageView& source, std::uint32_t width, std::uint32_t height) {
  if (!source.width || !source.height || !width || !height) return {};
  const ResampleTaps horizontal = triangle_taps(source.width, width);
  const ChannelIndex c = channels_of(source.order);
  return separable(source.height, width * 3, height, [&](std::uint32_t sy, float* row) {
    const std::uint8_t* src = source.data + std::size_t(sy) * source.width * 4;
    for (std::uint32_t ox = 0; ox < width; ++ox) {
      const float* w = &horizontal.weights[std::size_t(ox) * horizontal.stride];
      const std::uint8_t* p = src + std::size_t(horizontal.first[ox]) * 4;
      float r = 0, g = 0, b = 0;
      for (std::uint32_t k = 0; k < horizontal.count[ox]; ++k, p += 4) {
        r += w[k] * p[c.r];
        g += w[k] * p[c.g];
        b += w[k] * p[c.b];
      }
      row[ox * 3] = r;
      row[ox * 3 + 1] = g;
      row[ox * 3 + 2] = b;
    }
  });
}

namespace {

// Adds one source row's grey, times each weight, to the rows it feeds:
// for each pixel the grey is R, G, B times their weights summed in that
// order, and each feed adds weight times grey, the same arithmetic four
// pixels at a time with SSE2, eight with AVX2 where the processor has it.
constexpr std::size_t kMaxFeeds = 8;
#if defined(__x86_64__)
template <int R, int G, int B>
__attribute__((target("avx2"))) std::uint32_t accumulate_luma_avx2(const std::uint8_t* p, std::uint32_t width,
                                                                    float* const* acc, const float* w, std::size_t n) {
  std::uint32_t x = 0;
  const __m256i byte = _mm256_set1_epi32(0xff);
  const __m256 kr = _mm256_set1_ps(0.2126f), kg = _mm256_set1_ps(0.7152f), kb = _mm256_set1_ps(0.0722f);
  for (; x + 8 <= width; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * x));
    const __m256 r = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8 * R), byte));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8 * G), byte));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8 * B), byte));
    const __m256 l = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, r), _mm256_mul_ps(kg, g)), _mm256_mul_ps(kb, b));
    for (std::size_t k = 0; k < n; ++k) {
      float* a = acc[k] + x;
      _mm256_storeu_ps(a, _mm256_add_ps(_mm256_loadu_ps(a), _mm256_mul_ps(_mm256_set1_ps(w[k]), l)));
    }
  }
  return x;
}
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

template <int R, int G, int B>
void accumulate_luma(const std::uint8_t* p, std::uint32_t width, float* const* acc, const float* w, std::size_t n) {
  std::uint32_t x = 0;
#if defined(__x86_64__)
  if (kHasAvx2) x = accumulate_luma_avx2<R, G, B>(p, width, acc, w, n);
#endif
#if defined(__SSE2__)
  const __m128i byte = _mm_set1_epi32(0xff);
  const __m128 kr = _mm_set1_ps(0.2126f), kg = _mm_set1_ps(0.7152f), kb = _mm_set1_ps(0.0722f);
  for (; x + 4 <= width; x += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * x));
    const __m128 r = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8 * R), byte));
    const __m128 g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8 * G), byte));
    const __m128 b = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8 * B), byte));
    const __m128 l = _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, r), _mm_mul_ps(kg, g)), _mm_mul_ps(kb, b));
    for (std::size_t k = 0; k < n; ++k) {
      float* a = acc[k] + x;
      _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), _mm_mul_ps(_mm_set1_ps(w[k]), l)));
    }
  }
#endif
  for (; x < width; ++x) {
    const float l = 0.2126f * p[4 * x + R] + 0.7152f * p[4 * x + G] + 0.0722f * p[4 * x + B];
    for (std::size_t k = 0; k < n; ++k) acc[k][x] += w[k] * l;
  }
}

}  // namespace

std::vector<std::uint8_t> resize_luma(const ImageView& source, std::uint32_t width, std::uint32_t height) {
  if (!source.width || !source.height || !width || !height) return {};
  // Luma is linear in the channels, so it is taken before resampling: one
  // channel to filter instead of three. The vertical pass comes first here:
  // for a thumbnail it is a few multiply-adds over whole rows, and only
  // `height` rows are left for the horizontal pass.
  const ResampleTaps vertical = triangle_taps(source.height, height);
  const ResampleTaps horizontal = triangle_taps(source.width, width);
  const std::uint32_t sw = source.width;
  std::vector<float> rows(std::size_t(height) * sw, 0.0f);
  // For each source row, the output rows it feeds and with what weight.
  std::vector<std::vector<std::pair<std::uint32_t, float>>> feeds(source.height);
  for (std::uint32_t oy = 0; oy < height; ++oy)
    for (std::uint32_t k = 0; k < vertical.count[oy]; ++k)
      feeds[vertical.first[oy] + k].push_back({oy, vertical.weights[std::size_t(oy) * vertical.stride + k]});
  const bool bgra = source.order == platform::PixelOrder::kBgra;
  for (std::uint32_t sy = 0; sy < source.height; ++sy) {
    if (feeds[sy].empty()) continue;
    const std::uint8_t* p = source.data + std::size_t(sy) * sw * 4;
    // A few feeds at a time (a row of a tiny source feeds many): each feed
    // is a row of its own, so the order of additions into it stays the same.
    for (std::size_t start = 0; start < feeds[sy].size(); start += kMaxFeeds) {
      float* acc[kMaxFeeds];
      float weight[kMaxFeeds];
      std::size_t n = 0;
      for (std::size_t i = start; i < feeds[sy].size() && n < kMaxFeeds; ++i, ++n) {
        acc[n] = &rows[std::size_t(feeds[sy][i].first) * sw];
        weight[n] = feeds[sy][i].second;
      }
      if (bgra) accumulate_luma<2, 1, 0>(p, sw, acc, weight, n);
      else accumulate_luma<0, 1, 2>(p, sw, acc, weight, n);
    }
  }
  std::vector<std::uint8_t> out(std::size_t(width) * height);
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    const float* row = &rows[std::size_t(oy) * sw];
    for (std::uint32_t ox = 0; ox < width; ++ox) {
      const float* w = &horizontal.weights[std::size_t(ox) * horizontal.stride];
      const float* l = row + horizontal.first[ox];
      float v = 0;
      for (std::uint32_t k = 0; k < horizontal.count[ox]; ++k) v += w[k] * l[k];
      out[std::size_t(oy) * width + ox] = to_byte(v);
    }
  }
  return out;
}

}  // namespace zem::companion
