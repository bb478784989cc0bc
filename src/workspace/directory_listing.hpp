// Folder listings for the file tree: entries with their metadata (folders
// first, by lower-cased name) and bare names.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::workspace {

// {entries: [FileEntry...], path}; hidden names ("." first) only when asked.
Result<Json> read_dir(std::string_view path, bool show_hidden);

// The names in a folder that are valid UTF-8, ascending by their bytes.
Result<Json> list_directory(std::string_view path);

}  // namespace zem::workspace
