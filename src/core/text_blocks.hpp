// Text sixteen bytes at a time with SSE2 (always there on x86-64): the
// loads, stores and byte masks the UTF-8 check and the JSON writer share,
// and the choice of their SSSE3 paths.
// Builds without SSE2 take the paths beside each use that go a word or a
// byte at a time.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>

namespace zem::text_blocks {

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(char* d, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); }
// Bit i set for each byte i whose top bit is set (0xFF for a comparison's match).
inline unsigned mask16(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

// Whether the paths built for SSSE3 (its byte shuffle looks sixteen bytes
// up in a table at once) are taken: where the processor has it, as every
// x86-64 one of the last fifteen years does. Tests turn it off to hold the
// SSE2 paths to the same texts.
inline bool use_ssse3 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();

}  // namespace zem::text_blocks
#endif
