#include "core/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <utf8proc.h>

#include "core/text_blocks.hpp"

namespace zem {

namespace {

// The first byte at or after `p` beyond ASCII, or `end`: sixteen bytes at a
// time (file contents and names are mostly ASCII).
const char* skip_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const unsigned high = text_blocks::mask16(text_blocks::load16(p));
    if (high != 0) return p + std::countr_zero(high);
  }
#else
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) break;
  }
#endif
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

#if defined(__SSE2__)
using text_blocks::load16;
using text_blocks::mask16;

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

// Where the check 64 bytes at a time may leave off at `q` (all of them
// checked before it): at the last byte before it that is no continuation
// byte, the start of a character that may lie across `q`; at `q` when the
// three before it continue (they end a character of four bytes).
const char* character_start_before(const char* begin, const char* q) {
  for (std::ptrdiff_t back = 1; back <= 3 && back <= q - begin; ++back)
    if ((static_cast<unsigned char>(q[-back]) & 0xC0) != 0x80) return q - back;
  return q;
}

struct Utf8Tables {
  __m128i before_high, before_low, this_high, nibble;
};

// The faults of the sixteen bytes `v`, the sixteen before them `prev`.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i utf8_faults(const Utf8Tables& t, __m128i v, __m128i prev) {
  const __m128i prev1 = _mm_alignr_epi8(v, prev, 15);
  const __m128i pair = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(t.before_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), t.nibble)),
                    _mm_shuffle_epi8(t.before_low, _mm_and_si128(prev1, t.nibble))),
      _mm_shuffle_epi8(t.this_high, _mm_and_si128(_mm_srli_epi16(v, 4), t.nibble)));
  // The top bit set where the byte two before is E0 or above, or the one three before F0 or above.
  const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(v, prev, 14), _mm_set1_epi8(0xE0 - 0x80));
  const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(v, prev, 13), _mm_set1_epi8(0xF0 - 0x80));
  const __m128i asked = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(pair, asked);
}

// The UTF-8 check with SSSE3, sixteen bytes at a time and no branch on the
// text: each byte is judged with the one, two and three before it. Three
// table lookups (the high and low half of the byte before, the high half of
// this one) give each a set of faults, one bit per kind, that the pair
// would be; their intersection holds the pair's actual faults. A
// continuation byte after a continuation byte counts as a fault unless a
// lead of three or four bytes two or three before asks for it, so that bit
// is flipped where one does. Gives where the text stops being known valid:
// the start of the first 64 bytes with a fault, or of the last bytes (fewer
// than 64), backed up to the start of a character; the scalar check goes on
// from there.
[[gnu::target("ssse3")]] const char* valid_until_ssse3(const char* begin, const char* end) {
  enum : std::uint8_t {
    kTooShort = 1,        // a lead not followed by a continuation byte
    kTooLong = 2,         // a continuation byte after ASCII
    kOverlong3 = 4,       // E0 80..9F
    kTooLarge = 8,        // F4..FF 90..BF
    kSurrogate = 16,      // ED A0..BF
    kOverlong2 = 32,      // C0 or C1 before a continuation byte
    kTooLarge80 = 64,     // F0 80..8F (overlong), F5..FF 80..8F
    kTwoContinued = 128,  // a continuation byte after one
  };
  constexpr std::uint8_t kAlways = kTooShort | kTooLong | kTwoContinued;
  constexpr std::uint8_t kF5 = kAlways | kTooLarge | kTooLarge80;
  constexpr std::uint8_t kContinued = kTooLong | kTwoContinued | kOverlong2;
  const auto b = [](std::uint8_t x) { return static_cast<char>(x); };
  const Utf8Tables t{
      _mm_setr_epi8(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                    b(kTwoContinued), b(kTwoContinued), b(kTwoContinued), b(kTwoContinued), kTooShort | kOverlong2,
                    kTooShort, kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge80),
      _mm_setr_epi8(b(kAlways | kOverlong2 | kOverlong3 | kTooLarge80), b(kAlways | kOverlong2), b(kAlways), b(kAlways),
                    b(kAlways | kTooLarge), b(kF5), b(kF5), b(kF5), b(kF5), b(kF5), b(kF5), b(kF5), b(kF5),
                    b(kF5 | kSurrogate), b(kF5), b(kF5)),
      _mm_setr_epi8(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                    b(kContinued | kOverlong3 | kTooLarge80), b(kContinued | kOverlong3 | kTooLarge),
                    b(kContinued | kSurrogate | kTooLarge), b(kContinued | kSurrogate | kTooLarge), kTooShort,
                    kTooShort, kTooShort, kTooShort),
      _mm_set1_epi8(0x0F)};
  // Nonzero where the last three bytes begin a character they do not end.
  const __m128i unfinished = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, b(0xEF), b(0xDF), b(0xBF));
  const char* p = begin;
  __m128i prev = _mm_setzero_si128();
  for (; end - p >= 64; p += 64) {
    const __m128i v[4] = {load16(p), load16(p + 16), load16(p + 32), load16(p + 48)};
    __m128i fault;
    if (mask16(_mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]))) == 0) {
      fault = _mm_subs_epu8(prev, unfinished);  // a character cut off by ASCII
    } else {
      fault = _mm_or_si128(_mm_or_si128(utf8_faults(t, v[0], prev), utf8_faults(t, v[1], v[0])),
                           _mm_or_si128(utf8_faults(t, v[2], v[1]), utf8_faults(t, v[3], v[2])));
    }
    if (mask16(_mm_cmpeq_epi8(fault, _mm_setzero_si128())) != 0xFFFF) break;
    prev = v[3];
  }
  return character_start_before(begin, p);
}

#endif

}  // namespace

std::size_t utf8_valid_prefix(std::string_view s) {
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  const char* p = begin;
#if defined(__SSE2__)
  // 64 bytes at a time, then sixteen; a text that fails is looked at again
  // sequence by sequence from the last place known to start one.
  if (text_blocks::use_ssse3) {
    p = valid_until_ssse3(begin, end);
  } else {
    unsigned continued = 0;
    for (; end - p >= 80; p += 64) {
      const __m128i any = _mm_or_si128(_mm_or_si128(load16(p), load16(p + 16)), _mm_or_si128(load16(p + 32), load16(p + 48)));
      if (mask16(any) != 0 && !utf8_chunk_valid(p, continued)) break;
    }
    for (; end - p >= 32; p += 16)
      if (mask16(load16(p)) != 0 && !utf8_blocks_valid<1>(p, continued)) break;
    p += continued;  // the end of a character begun before
  }
#endif
  for (;;) {
    p = skip_ascii(p, end);
    if (p == end) return s.size();
    std::size_t bad;
    p = utf8_skip_non_ascii(p, end, bad);
    if (bad != 0) return static_cast<std::size_t>(p - begin);
  }
}

bool is_valid_utf8(std::string_view s) { return utf8_valid_prefix(s) == s.size(); }

std::string utf8_lossy(std::string_view s) {
  std::size_t valid = utf8_valid_prefix(s);
  if (valid == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (;;) {
    out.append(s.data(), valid);
    if (valid == s.size()) return out;
    std::size_t bad = 0;
    utf8_sequence_at(s.data() + valid, s.data() + s.size(), bad);
    out += kUtf8Replacement;
    s.remove_prefix(valid + bad);
    valid = utf8_valid_prefix(s);
  }
}

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

char32_t utf8_decode_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) -> char32_t {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
  };
  char32_t c = b(i);
  switch (utf8_sequence_length(static_cast<unsigned char>(c))) {
    case 2: return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    case 4:
      return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
    default: return c;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence_at(s.data() + i, s.data() + s.size(), bad);
    if (n == 0 || !is_unicode_white_space(utf8_decode_at(s, i))) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_unicode_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    std::size_t bad = 0;
    if (utf8_sequence_at(s.data() + start, s.data() + s.size(), bad) != end - start) break;
    if (!is_unicode_white_space(utf8_decode_at(s, start))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

namespace {

bool is_cased(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT)
    return true;
  auto i = static_cast<utf8proc_int32_t>(c);
  return utf8proc_tolower(i) != i || utf8proc_toupper(i) != i;
}

bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0x5E: case 0x60: case 0xA8: case 0xAD: case 0xAF:
    case 0xB4: case 0xB7: case 0xB8: case 0x387: case 0x5F4: case 0x2018: case 0x2019:
    case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E:
    case 0xFF1A:
      return true;
    default: break;
  }
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
         cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM ||
         cat == UTF8PROC_CATEGORY_SK;
}

}  // namespace

std::string to_lower_unicode(std::string_view input) {
  if (skip_ascii(input.data(), input.data() + input.size()) == input.data() + input.size())
    return to_lower_ascii(input);
  std::string text = utf8_lossy(input);
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); i += utf8_sequence_length(text[i]))
    cps.push_back(utf8_decode_at(text, i));
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < cps.size(); ++k) {
    char32_t c = cps[k];
    if (c == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    if (c == 0x3A3) {
      // Final sigma: a cased letter before (skipping case-ignorables) and none after.
      bool before = false, after = false;
      for (std::size_t j = k; j-- > 0;) {
        if (is_case_ignorable(cps[j])) continue;
        before = is_cased(cps[j]);
        break;
      }
      for (std::size_t j = k + 1; j < cps.size(); ++j) {
        if (is_case_ignorable(cps[j])) continue;
        after = is_cased(cps[j]);
        break;
      }
      append_utf8(out, before && !after ? 0x3C2 : 0x3C3);
      continue;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace zem
