// The labels of the app's main windows: the configured window "main" and
// the further main windows the user opens, "zemora-" and the time in
// milliseconds. Each main window shows the whole workspace; a further one
// has a folder of its own.
#pragma once

#include <algorithm>
#include <string_view>

namespace zem::ipc {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kFurtherMainWindowPrefix = "zemora-";

inline bool is_further_main_window(std::string_view label) {
  if (!label.starts_with(kFurtherMainWindowPrefix)) return false;
  const auto digits = label.substr(kFurtherMainWindowPrefix.size());
  return !digits.empty() && digits.size() <= 20 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline bool is_main_window(std::string_view label) {
  return label == kMainWindowLabel || is_further_main_window(label);
}

}  // namespace zem::ipc
