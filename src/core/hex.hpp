// Lower-case hex text of bytes, and random tokens written that way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zem {

std::string hex_lower(std::string_view bytes);

// `bytes` bytes from the system's secure generator as 2 * `bytes` hex
// digits (tokens, ids). Without that generator nothing can be made safely:
// a failure is fatal.
std::string random_hex(std::size_t bytes);

}  // namespace zem
