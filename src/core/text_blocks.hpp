// Text sixteen bytes at a time with SSE2 (always there on x86-64): the
// loads, stores and byte masks the UTF-8 check and the JSON writer share.
// Builds without SSE2 take the paths beside each use that go a word or a
// byte at a time.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace zem::text_blocks {

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(char* d, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); }
// Bit i set for each byte i whose top bit is set (0xFF for a comparison's match).
inline unsigned mask16(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

}  // namespace zem::text_blocks
#endif
