// UTF-8 helpers: validation, lossy decoding (each maximal invalid subpart
// becomes one U+FFFD), Unicode White_Space trimming and full lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zem {

bool is_valid_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence that starts at `i` (1 for an ASCII
// byte), or 0 when the bytes there are not one; then `invalid_length` (when
// given) gets the length of the maximal invalid subpart there, the bytes
// one U+FFFD replaces.
std::size_t utf8_valid_length_at(std::string_view bytes, std::size_t i,
                                 std::size_t* invalid_length = nullptr);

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
