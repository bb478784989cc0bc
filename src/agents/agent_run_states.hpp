// One table of running agent children per tool.
#pragma once

#include "core/process_table.hpp"

namespace zem {

struct CodexCliState {
  ProcessTable runs;
};

struct ClaudeCodeCliState {
  ProcessTable runs;
};

struct GeminiCliState {
  ProcessTable runs;
};

}  // namespace zem
