#pragma once
// Small checks the media commands share.
#include <string_view>

#include "core/utf8.hpp"

namespace zem::media {

inline constexpr char kNoFfmpeg[] =
    "ffmpeg is not installed. Install it (sudo apt install ffmpeg) and restart Zemora.";

inline bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// An absolute local path the system can take as it is (no NUL inside).
inline bool is_local_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace zem::media
