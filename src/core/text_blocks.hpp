// Text sixteen bytes at a time with SSE2 (always there on x86-64): loads,
// stores, byte masks, and the UTF-8 check of whole blocks, which the
// validator, the JSON measure and the JSON writer share. Builds without
// SSE2 take the character-by-character paths beside each use.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "core/utf8.hpp"

namespace zem::text_blocks {

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(char* d, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); }
// Bit i set for each byte i whose top bit is set (0xFF for a comparison's match).
inline unsigned mask16(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

// Whether the bytes beyond ASCII of the kBlocks blocks of sixteen at `p`
// are whole valid sequences, checked together: every sequence that starts
// there (its last bytes may lie in the next block: 16 more bytes must be
// readable), and before them the `continued` bytes (0 to 3) that end one
// the block before began. When they are, `continued` becomes the count of
// the next block's bytes that end a sequence begun in these.
//
// Each lead byte asks for its continuation bytes at the places after it;
// the bytes are valid when the continuation bytes are exactly the ones
// asked for, no byte leads nothing (C0, C1, F5..FF), and the second bytes
// after E0, ED, F0 and F4 keep to their narrower ranges (no overlong forms,
// surrogates, or code points above U+10FFFF). Bytes are compared with their
// top bit flipped, which puts them in signed order: ASCII below 0,
// continuation bytes 0..3F, lead bytes from 40. No branch depends on the
// text but the answer (and whether any lead of three or four bytes is there).
template <int kBlocks>
[[gnu::always_inline]] inline bool utf8_blocks_valid(const char* p, unsigned& continued) {
  static_assert(kBlocks >= 1 && kBlocks <= 4);
  constexpr int kBits = 16 * kBlocks;
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const auto flipped = [&](const char* at) { return _mm_xor_si128(load16(at), flip); };
  const auto above = [](__m128i v, unsigned char byte) {
    return std::uint64_t{mask16(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(byte ^ 0x80))))};
  };
  std::uint64_t ascii = 0, leads = 0, three = 0, four = 0, no_lead = 0;
#pragma GCC unroll 4
  for (int k = 0; k < kBlocks; ++k) {
    const __m128i v = flipped(p + 16 * k);
    const std::uint64_t lead = above(v, 0xBF);
    ascii |= std::uint64_t{mask16(v)} << (16 * k);
    leads |= lead << (16 * k);
    three |= above(v, 0xDF) << (16 * k);  // leads of three or four bytes
    four |= above(v, 0xEF) << (16 * k);
    no_lead |= ((lead & ~above(v, 0xC1)) | above(v, 0xF4)) << (16 * k);
  }
  const __m128i after = flipped(p + kBits);
  const std::uint64_t after_follows = ~std::uint64_t{mask16(after)} & ~above(after, 0xBF) & 7;
  const std::uint64_t all = kBits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kBits) - 1;
  const std::uint64_t follows = ~(ascii | leads) & all;
  const std::uint64_t asked = ((leads << 1) | (three << 2) | (four << 3) | ((1u << continued) - 1)) & all;
  // What the last leads ask of the next block's first three bytes.
  const std::uint64_t spill = (leads >> (kBits - 1)) | (three >> (kBits - 2)) | (four >> (kBits - 3));
  if ((no_lead | (follows ^ asked) | (spill & ~after_follows)) != 0) return false;
  if (three != 0) {
    __m128i narrow = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int k = 0; k < kBlocks; ++k) {
      // Each lead beside the byte after it.
      const __m128i v = flipped(p + 16 * k);
      const __m128i next = flipped(p + 16 * k + 1);
      const auto is = [&](unsigned char byte) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte ^ 0x80))); };
      const auto below = [&](unsigned char byte) { return _mm_cmplt_epi8(next, _mm_set1_epi8(static_cast<char>(byte ^ 0x80))); };
      const auto over = [&](unsigned char byte) { return _mm_cmpgt_epi8(next, _mm_set1_epi8(static_cast<char>(byte ^ 0x80))); };
      narrow = _mm_or_si128(narrow, _mm_or_si128(_mm_or_si128(_mm_and_si128(is(0xE0), below(0xA0)),
                                                             _mm_and_si128(is(0xED), over(0x9F))),
                                                _mm_or_si128(_mm_and_si128(is(0xF0), below(0x90)),
                                                             _mm_and_si128(is(0xF4), over(0x8F)))));
    }
    if (mask16(narrow) != 0) return false;
  }
  continued = static_cast<unsigned>(std::countr_one(spill));
  return true;
}

// utf8_blocks_valid<4> for the 64 bytes at `p` (80 readable), quicker
// where few characters beyond ASCII start there, as in code, JSON and logs:
// each lead byte is looked up on its own (the places of its continuation
// bytes, the second bytes it takes) and asks for its continuation bytes in
// a mask of them; past eight leads the block check takes over.
[[gnu::always_inline]] inline bool utf8_chunk_valid(const char* p, unsigned& continued) {
  std::uint64_t high = 0, follows = 0;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i v = load16(p + 16 * k);
    high |= std::uint64_t{mask16(v)} << (16 * k);
    // As signed bytes, continuation bytes (80..BF) are the ones below C0.
    follows |= std::uint64_t{mask16(_mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0))))} << (16 * k);
  }
  std::uint64_t leads = high & ~follows;
  std::uint64_t ninth = leads;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) ninth &= ninth - 1;
  if (ninth != 0) return utf8_blocks_valid<4>(p, continued);
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  std::uint64_t asked = (1u << continued) - 1, spill = 0;
  bool bad = false;
  for (; leads != 0; leads &= leads - 1) {
    const auto i = static_cast<unsigned>(std::countr_zero(leads));
    const std::uint32_t lead = kUtf8Leads[u[i]];
    bad |= !utf8_second_fits(lead, u[i + 1]);
    const std::uint64_t wanted = (lead >> 16) & 7;
    asked |= wanted << i << 1;
    spill |= wanted >> (63 - i);  // what it asks of the next bytes
  }
  const unsigned after_follows = mask16(_mm_cmplt_epi8(load16(p + 64), _mm_set1_epi8(static_cast<char>(0xC0))));
  if (bad || follows != asked || (spill & ~std::uint64_t{after_follows}) != 0) return false;
  continued = static_cast<unsigned>(std::countr_one(spill));
  return true;
}

}  // namespace zem::text_blocks
#endif
