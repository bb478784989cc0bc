// Finding the Python interpreter that the local engines run on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zem::companion {

// The interpreter: `python3`, then `python`, on the rebuilt tool PATH and
// the known install places. Never fails; nothing when none is installed.
std::optional<std::string> find_python();

// The newest per-user installation under a folder of version folders
// ("Python39", "Python313", "Python312-32", each holding `program`), by
// version number: 3.13 wins over 3.9; at equal numbers the longer name (a
// variant such as "-32") wins. Nothing when the folder cannot be listed or
// no version folder holds the program as a regular file.
std::optional<std::string> newest_python_in(const std::filesystem::path& versions_folder,
                                            std::string_view program = "python.exe");

}  // namespace zem::companion
