// UTF-8 helpers: validation, lossy decoding (each maximal invalid subpart
// becomes one U+FFFD), Unicode White_Space trimming and full lower-casing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zem {

bool is_valid_utf8(std::string_view bytes);

// The length of the longest start of `bytes` that is valid UTF-8 (all of
// them when they are): the text up to the first invalid sequence.
std::size_t utf8_valid_prefix(std::string_view bytes);

// What each byte announces as the first of a sequence, in one word: bits
// 0..15 the second bytes it takes, by their top four bits (the narrower
// ranges after E0, ED, F0 and F4 exclude overlong forms, surrogates and
// code points above U+10FFFF; none for a byte that leads no sequence),
// bits 16..18 the places of its continuation bytes after it, and bits
// 24..26 the sequence's length (1 for ASCII, 0 for a byte that leads none).
inline constexpr std::array<std::uint32_t, 256> kUtf8Leads = [] {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = 1u << 24;
  for (int c = 0xC2; c <= 0xF4; ++c) {
    const unsigned low = c == 0xE0 ? 0xA : c == 0xF0 ? 0x9 : 0x8;
    const unsigned high = c == 0xED ? 0x9 : c == 0xF4 ? 0x8 : 0xB;
    const unsigned length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    t[c] = (((1u << (high + 1)) - 1) & ~((1u << low) - 1)) | ((1u << (length - 1)) - 1) << 16 | length << 24;
  }
  return t;
}();

// U+FFFD in UTF-8: what stands for each maximal invalid subpart.
inline constexpr char kUtf8Replacement[] = "\xEF\xBF\xBD";

// Whether `second` may follow a lead whose kUtf8Leads word is `lead`.
inline bool utf8_second_fits(std::uint32_t lead, unsigned char second) { return (lead >> (second >> 4)) & 1; }

// Length of the valid UTF-8 sequence that starts at `p` (1 for an ASCII
// byte; `p` before `end`), or 0 when the bytes there are not one; then
// `invalid_length` gets the length of the maximal invalid subpart there,
// the bytes one U+FFFD replaces. Inline: the JSON writer asks once per
// character beyond ASCII of every text it writes.
inline std::size_t utf8_sequence_at(const char* p, const char* end, std::size_t& invalid_length) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const std::size_t left = static_cast<std::size_t>(end - p);
  const std::uint32_t lead = kUtf8Leads[u[0]];
  const std::size_t length = lead >> 24;
  if (length == 1) return 1;
  if (length == 0 || left < 2 || !utf8_second_fits(lead, u[1])) {
    invalid_length = 1;
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (k >= left || (u[k] & 0xC0) != 0x80) {
      invalid_length = k;
      return 0;
    }
  }
  return length;
}

// Where the characters beyond ASCII that start at `p` end: at the first
// ASCII byte, at `end`, or at the first invalid sequence, whose maximal
// invalid subpart's length then goes to `invalid_length` (else 0).
inline const char* utf8_skip_non_ascii(const char* p, const char* end, std::size_t& invalid_length) {
  invalid_length = 0;
  while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
    const std::size_t n = utf8_sequence_at(p, end, invalid_length);
    if (n == 0) return p;
    p += n;
  }
  return p;
}

// Valid UTF-8 for any byte sequence; valid input is returned unchanged.
std::string utf8_lossy(std::string_view bytes);

// Length of the sequence a lead byte announces (1 for bytes that are no lead).
std::size_t utf8_sequence_length(unsigned char lead);

// Decodes the code point at `i` of valid UTF-8 text.
char32_t utf8_decode_at(std::string_view valid, std::size_t i);

void append_utf8(std::string& out, char32_t cp);

bool is_unicode_white_space(char32_t cp);

// Trims Unicode White_Space at both ends (valid UTF-8 expected; invalid bytes
// are never white space).
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// Full lower-casing: U+0130 becomes "i\u0307" and a capital sigma at the end
// of a word becomes the final sigma.
std::string to_lower_unicode(std::string_view text);

// ASCII-only helpers for protocol texts.
std::string to_lower_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace zem
