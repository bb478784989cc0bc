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
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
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
