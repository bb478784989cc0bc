/*
 * Hashes bytes in a single OpenSSL call and gives the digest raw or as hex text made from the raw
 * form.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include "core/hex.hpp"
#include "core/panic.hpp"

namespace zem {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  // A failed or wrongly sized digest panics, so callers have no error to handle.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != out.size())
    panic("SHA-256 digest failed");
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace zem
