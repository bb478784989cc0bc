// Folder listings for the file tree: entries with their metadata (folders
// first, by lower-cased name) and bare names.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/command_registry.hpp"

namespace zem::workspace {

// {entries: [FileEntry...], path}; hidden names ("." first) only when asked.
Result<Json> read_dir(std::string_view path, bool show_hidden);
// The same value for the dispatcher, written block by block without a tree.
Result<ipc::JsonAnswer> read_dir_answer(std::string_view path, bool show_hidden);

// The names in a folder that are valid UTF-8, ascending by their bytes.
Result<Json> list_directory(std::string_view path);

}  // namespace zem::workspace
