// Turning a launch argument into a workspace folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zem::shell {

// The folder an argument names: trimmed; empty or "-…" names nothing; a
// relative path is taken against `working_folder` (or the current folder);
// an existing folder is returned canonical, an existing regular file gives
// its folder; anything else gives none.
std::optional<std::filesystem::path> workspace_arg_folder(
    std::string_view argument, const std::optional<std::filesystem::path>& working_folder);

}  // namespace zem::shell
