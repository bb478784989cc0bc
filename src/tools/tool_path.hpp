// The PATH that child processes get. It is rebuilt from the known tool
// folders and the user's environment files, and handed to each child
// explicitly; the process environment is never changed after start-up.
#pragma once

#include <string>

namespace zem {

// Rebuilds the tool PATH. Never fails.
void refresh_tool_path();

// The current tool PATH (the inherited PATH until the first rebuild).
std::string tool_path();

}  // namespace zem
