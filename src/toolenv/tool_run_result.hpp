// The answer of a finished tool run: its exit code and captured output.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace zem::toolenv {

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
