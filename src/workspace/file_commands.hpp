// Reading, writing and managing workspace files. Everything that changes the
// disk passes the workspace guard and then acts on the path the guard
// checked, opening its folders without following links; reads take any path
// unless the caller names a workspace root of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guard/workspace_state.hpp"
#include "ipc/command_registry.hpp"

namespace zem::workspace {

Result<std::string> read_file(std::string_view path, const std::optional<std::string>& workspace_root);
// read_file's answer for the dispatcher: the same checks and messages, the
// text written out block by block instead of held whole.
Result<ipc::JsonAnswer> read_file_answer(std::string_view path,
                                         const std::optional<std::string>& workspace_root);
Result<std::string> read_file_base64(std::string_view path,
                                     const std::optional<std::string>& workspace_root);
Status write_file(const guard::ActiveWorkspaceState& state, std::string_view path, std::string_view content);
Status write_file_base64(const guard::ActiveWorkspaceState& state, std::string_view path,
                         std::string_view data);
Status create_file(const guard::ActiveWorkspaceState& state, std::string_view path);
Status create_dir(const guard::ActiveWorkspaceState& state, std::string_view path);
Status rename_path(const guard::ActiveWorkspaceState& state, std::string_view from, std::string_view to);
Status delete_path(const guard::ActiveWorkspaceState& state, std::string_view path);
Result<Json> get_metadata(std::string_view path);

}  // namespace zem::workspace
