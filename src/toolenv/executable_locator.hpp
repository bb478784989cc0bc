// Finding the programs the app starts: a short tool name ("git", "node",
// "python", "ffmpeg", ...) becomes the full path of an executable regular
// file. The tool PATH (rebuilt when what it is built from changed) is
// searched in order, absolute entries only (never the current folder), then
// a table of known install places.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"

namespace zem::toolenv {

// File names tried for a tool, in order ("python": python, then python3).
std::vector<std::string> executable_candidates(std::string_view tool);

// A regular file (links followed) that this user may execute.
bool is_executable_file(const std::string& path);

// The first executable of the tool's candidates along `path_text`, then in
// the known locations. A name holding "/" is never looked up.
std::optional<std::string> find_executable_in(std::string_view tool, std::string_view path_text,
                                              const EnvLookup& env);

// Existing executables in the tool's known install places, in table order.
std::vector<std::string> known_tool_locations(std::string_view tool, const EnvLookup& env);
std::vector<std::string> known_tool_locations(std::string_view tool);

// Searches the current tool PATH (rebuilt when stale), then the known locations.
std::optional<std::string> find_executable(std::string_view tool);

}  // namespace zem::toolenv
