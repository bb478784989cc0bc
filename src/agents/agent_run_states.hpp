// One table of running agent children per tool.
#pragma once

#include <string_view>

#include "core/process_table.hpp"

namespace zem::agents {

struct CodexCliState {
  static constexpr std::string_view kStateName = "CodexCliState";
  ProcessTable runs;
};

struct ClaudeCodeCliState {
  static constexpr std::string_view kStateName = "ClaudeCodeCliState";
  ProcessTable runs;
};

struct GeminiCliState {
  static constexpr std::string_view kStateName = "GeminiCliState";
  ProcessTable runs;
};

}  // namespace zem::agents
