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

// What a lead byte announces: the sequence's length (0 for a byte that
// leads none) and the range of its second byte, which excludes overlong
// forms, surrogates and code points above U+10FFFF.
struct Utf8Lead {
  std::uint8_t length, second_low, second_span;
};

inline constexpr std::array<Utf8Lead, 256> kUtf8Leads = [] {
  std::array<Utf8Lead, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = {1, 0, 0};
  for (int c = 0xC2; c <= 0xF4; ++c) {
    const int low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const int high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    t[c] = {static_cast<std::uint8_t>(c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4), static_cast<std::uint8_t>(low),
            static_cast<std::uint8_t>(high - low)};
  }
  return t;
}();

// Length of the valid UTF-8 sequence that starts at `p` (1 for an ASCII
// byte; `p` before `end`), or 0 when the bytes there are not one; then
// `invalid_length` gets the length of the maximal invalid subpart there,
// the bytes one U+FFFD replaces. Inline: the JSON writer asks once per
// character beyond ASCII of every text it writes.
inline std::size_t utf8_sequence_at(const char* p, const char* end, std::size_t& invalid_length) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const std::size_t left = static_cast<std::size_t>(end - p);
  const Utf8Lead lead = kUtf8Leads[u[0]];
  if (lead.length == 1) return 1;
  if (lead.length == 0 || left < 2 || static_cast<unsigned>(u[1] - lead.second_low) > lead.second_span) {
    invalid_length = 1;
    return 0;
  }
  for (std::size_t k = 2; k < lead.length; ++k) {
    if (k >= left || (u[k] & 0xC0) != 0x80) {
      invalid_length = k;
      return 0;
    }
  }
  return lead.length;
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
