// SHA-256 digests (OpenSSL).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zem {

std::array<unsigned char, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace zem
