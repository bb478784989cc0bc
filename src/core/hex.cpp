/*
 * Turns bytes into lower-case hex, decodes percent escapes, and makes random tokens by filling a
 * buffer from OpenSSL and passing it through the same hex writer.
 */
#include "core/hex.hpp"

#include <openssl/rand.h>

#include <vector>

#include "core/panic.hpp"

namespace zem {

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index before the table; as
    // unsigned it gives 14 and 9, so "e9".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A missing digit counts as -1 like a bad one, so "%4" is refused, while "%41" gives 4 * 16 +
    // 1 = 65, 'A'.
    int hi = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    panic("the system's secure random generator failed");
  return hex_lower(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace zem
