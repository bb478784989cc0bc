// The answer of a finished tool run: its exit code and captured output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace zem::toolenv {

// Captured output is appended while it holds at most this many bytes; the
// tool runner and the content search cap their answers with it.
inline constexpr std::size_t kToolOutputAppendWhileAtMost = 399'999;

// The answer of run_tool_command, and of the repository clone (with
// sandboxed false).
struct ToolCommandResult {
  bool success = false;
  std::int32_t code = 0;
  std::string stdout_text;
  std::string stderr_text;
  bool sandboxed = true;
  Json to_json() const;
};

}  // namespace zem::toolenv
