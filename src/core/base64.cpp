/*
 * Converts bytes to padded base64 text and back, with one alphabet string serving both directions:
 * the encoder indexes it, and the decoder reads a reverse table built from it at compile time.
 * Decoding runs in two phases, a plain loop over quads that may hold symbols only, then a stricter
 * pass over the last one to four characters, where padding may appear. The first problem met ends
 * the decode with an error, so no partial output is returned.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace zem {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr unsigned char kPad = '=';

// Symbol values stop at 63, so kInvalid cannot clash with one. The pad character stays invalid
// here too, which is why the decoder tests for it before the lookup in the tail.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

Error invalid_symbol(std::size_t offset, unsigned char byte) {
  return fail("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::string base64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0, n = in.size();
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  // A lone trailing symbol that is not in the alphabet (a newline, say) is
  // reported before anything else.
  if (rem == 1) {
    unsigned char last = in[len - 1];
    if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(len - 1, last);
  }

  // Every complete quad but the last one holds symbols only.
  std::size_t body = len - rem;
  // A full last quad may carry padding, so it is left to the tail pass.
  if (rem == 0 && body >= 4) body -= 4;

  std::string out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t m = kTable[in[i + k]];
      if (m == kInvalid) return invalid_symbol(i + k, in[i + k]);
      v = (v << 6) | m;
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }

  // The final one to four bytes: symbols, then optional padding.
  std::size_t morsels = 0, padding = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  std::uint8_t m[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; body + k < len; ++k) {
    unsigned char b = in[body + k];
    if (b == kPad) {
      // One symbol gives only 6 bits, less than a byte, so padding cannot start before the third
      // position.
      if (k < 2) return invalid_symbol(body + k, b);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(body + first_pad, kPad);
    std::uint8_t v = kTable[b];
    if (v == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    m[morsels++] = v;
  }
  // Empty text passes and decodes to nothing, while "A" fails with length 1.
  if (len != 0 && morsels < 2) return fail("Invalid input length: {}", body + morsels);
  if ((padding + morsels) % 4 != 0) return fail("Invalid padding");

  const std::size_t bytes = morsels * 6 / 8;
  // Symbols are packed from the top bit down, so the decoded bytes are the high ones and leftover
  // bits fall under the mask. "QQ==" gives 0x41000000, the byte "A"; "QR==" gives 0x41100000,
  // whose stray bit is refused as symbol 82, offset 1.
  std::uint32_t num = (std::uint32_t(m[0]) << 26) | (std::uint32_t(m[1]) << 20) |
                      (std::uint32_t(m[2]) << 14) | (std::uint32_t(m[3]) << 8);
  std::uint32_t mask = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
  if (morsels > 0 && (num & mask) != 0)
    return fail("Invalid last symbol {}, offset {}.", last_symbol, body + morsels - 1);
  for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>((num >> (24 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace zem
