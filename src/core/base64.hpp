// Strict base64 (RFC 4648 standard alphabet, "=" padding). Decoding accepts
// only the canonical form: padding exactly where the length calls for it, no
// white space, no unused bits in the last symbol. The error texts are:
//   "Invalid symbol {byte}, offset {offset}."
//   "Invalid input length: {length}"
//   "Invalid last symbol {byte}, offset {offset}."
//   "Invalid padding"
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zem {

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

}  // namespace zem
