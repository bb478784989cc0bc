// Searching a folder: file contents by regular expression, names by text,
// paths by file-name pattern. Content and pattern search hand the work to
// rg when it can be started and otherwise walk the folder themselves with a
// linear-time expression engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guard/workspace_state.hpp"
#include "ipc/command_registry.hpp"

namespace zem::workspace {

// Where rg is looked for: the tool PATH, unless a caller overrides it.
struct SearchTools {
  std::optional<std::string> path_list;  // nullopt: the current tool PATH
};

// Hit lines of `pattern` below `path`. A path that is neither a folder nor
// a regular file (a FIFO, a device) is refused with "Cannot search {path}:
// it is not a folder or a regular file". The answer keeps whole lines up to
// 400,000 bytes, then a last line "[{n} more matching lines not shown: the
// search output is limited to 400000 bytes]".
Result<std::string> grep_files(std::string_view pattern, std::string_view path,
                               const std::optional<std::string>& glob,
                               const SearchTools& tools = {});
// grep_files' value for the dispatcher, rg started once and its output
// written out without a second copy.
Result<ipc::JsonAnswer> grep_files_answer(std::string_view pattern, std::string_view path,
                                          const std::optional<std::string>& glob,
                                          const SearchTools& tools = {});
Result<Json> search_files(const guard::ActiveWorkspaceState& state, std::string_view root,
                          std::string_view query, std::uint64_t max);
// search_files' value for the dispatcher, written as the walk finds it.
Result<ipc::JsonAnswer> search_files_answer(const guard::ActiveWorkspaceState& state, std::string_view root,
                                            std::string_view query, std::uint64_t max);
Result<Json> glob_files(std::string_view pattern, std::string_view path,
                        const SearchTools& tools = {});

// The expression for a file-name pattern: "*" any run without "/", "**" any
// text, "?" any one character; everything else stands for itself.
std::string glob_to_regex(std::string_view pattern);

// The fallback walks alone (no rg).
Result<std::string> grep_walk_files(std::string_view pattern, std::string_view path);
Result<Json> glob_walk_files(std::string_view pattern, std::string_view path);

}  // namespace zem::workspace
