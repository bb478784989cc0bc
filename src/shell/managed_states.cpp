#include "shell/managed_states.hpp"

#include "agents/agent_run_states.hpp"
#include "bridge/creative_bridge_state.hpp"
#include "companion/voice_engine_state.hpp"
#include "local_ai/local_ai_states.hpp"
#include "media/ffmpeg_state.hpp"
#include "tools/tool_states.hpp"
#include "workspace/workspace_state.hpp"

namespace zem::shell {

void register_managed_states(ipc::TypeRegistry& states,
                             std::optional<std::filesystem::path> initial_workspace) {
  states.manage(std::make_shared<FileAccessState>());
  states.manage(std::make_shared<ActiveWorkspaceState>(std::move(initial_workspace)));
  states.manage(std::make_shared<McpState>());
  states.manage(std::make_shared<LocalRuntimeState>());
  states.manage(std::make_shared<CreativeBridgeState>());
  states.manage(std::make_shared<CodexCliState>());
  states.manage(std::make_shared<ClaudeCodeCliState>());
  states.manage(std::make_shared<GeminiCliState>());
  states.manage(std::make_shared<DevRunnerState>());
  states.manage(std::make_shared<VoiceEngineState>());
  states.manage(std::make_shared<ZemEnginesState>());
  states.manage(std::make_shared<FfmpegState>());
}

}  // namespace zem::shell
