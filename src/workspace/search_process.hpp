// Starting the content-search program. Until the shared child-process layer
// and executable locator take this over, both live here: a scan of the tool
// PATH for an executable, and a runner that starts a program with argv (no
// shell), standard input from /dev/null, both outputs captured, in its own
// session, with no other descriptor inherited, and waits for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zem::workspace {

// The first executable regular file `name` in an absolute entry of `path_list`
// (the current folder and relative entries are never searched).
std::optional<std::filesystem::path> find_program_in_path(std::string_view name,
                                                          std::string_view path_list);

struct CapturedOutput {
  int exit_code = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` with `args` and the process environment, PATH replaced by
// `path_list`. Fails (system error text) only when the program cannot start.
Result<CapturedOutput> run_captured(const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    std::string_view path_list);

}  // namespace zem::workspace
