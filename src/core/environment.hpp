// Reading the process environment through one seam, so code that depends on
// HOME, XDG_* or ZEMORA_* can be tested with a table of its own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real environment (values that are empty count as unset).
EnvLookup process_env();

// A fixed table, for tests.
EnvLookup fixed_env(std::map<std::string, std::string> values);

// This process's command line as it was started (from /proc/self/cmdline).
std::vector<std::string> process_arguments();

}  // namespace zem
