// Lower-case hex text of bytes, and random tokens written that way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zem {

std::string hex_lower(std::string_view bytes);

// The value of one hex digit (either case), or -1.
int hex_digit_value(char c);

// Text with every "%XY" escape decoded; nothing when an escape is cut short
// or holds a non-hex digit.
std::optional<std::string> percent_decode_strict(std::string_view text);

// `bytes` bytes from the system's secure generator as 2 * `bytes` hex
// digits (tokens, ids). Without that generator nothing can be made safely:
// a failure is fatal.
std::string random_hex(std::size_t bytes);

}  // namespace zem
