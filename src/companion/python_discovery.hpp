// Finding the Python interpreter that the local engines run on.
#pragma once

#include <optional>
#include <string>

namespace zem::companion {

// The interpreter: `python3`, then `python`, on the rebuilt tool PATH and
// the known install places. Never fails; nothing when none is installed.
std::optional<std::string> find_python();

}  // namespace zem::companion
