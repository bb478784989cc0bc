// Registers the twelve managed states with their starting values.
#pragma once

#include <filesystem>
#include <optional>

#include "ipc/type_registry.hpp"

namespace zem::shell {

// In order: guard::FileAccessState, guard::ActiveWorkspaceState (holding the initial
// workspace folder), McpState, LocalRuntimeState, CreativeBridgeState,
// CodexCliState, ClaudeCodeCliState, GeminiCliState, DevRunnerState,
// VoiceEngineState, ZemEnginesState, FfmpegState.
void register_managed_states(ipc::TypeRegistry& states,
                             std::optional<std::filesystem::path> initial_workspace);

}  // namespace zem::shell
