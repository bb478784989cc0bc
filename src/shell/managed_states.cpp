#include "shell/managed_states.hpp"

#include "agents/agent_run_states.hpp"
#include "core/panic.hpp"
#include "ipc/catalogue.hpp"
#include <fmt/format.h>
#include "bridge/creative_bridge_state.hpp"
#include "companion/voice_engine_state.hpp"
#include "local_ai/local_ai_states.hpp"
#include "media/ffmpeg_state.hpp"
#include "tools/tool_states.hpp"
#include "guard/workspace_state.hpp"
#include "ipc/window_labels.hpp"

namespace zem::shell {

void register_managed_states(ipc::TypeRegistry& states,
                             std::optional<std::filesystem::path> initial_workspace) {
  states.manage(std::make_shared<guard::FileAccessState>());
  states.manage(std::make_shared<guard::ActiveWorkspaceState>(std::move(initial_workspace)));
  // A further main window works in a folder of its own: its commands are
  // guarded by its workspace, not by the first window's.
  auto window_workspaces = std::make_shared<guard::WindowWorkspaces>();
  states.manage(window_workspaces);
  states.scope_by_window<guard::ActiveWorkspaceState>(
      [window_workspaces](std::string_view label) -> std::shared_ptr<guard::ActiveWorkspaceState> {
        return ipc::is_further_main_window(label) ? window_workspaces->of(label) : nullptr;
      });
  states.manage(std::make_shared<tools::McpState>());
  states.manage(std::make_shared<local_ai::LocalRuntimeState>());
  states.manage(std::make_shared<bridge::CreativeBridgeState>());
  states.manage(std::make_shared<agents::CodexCliState>());
  states.manage(std::make_shared<agents::ClaudeCodeCliState>());
  states.manage(std::make_shared<agents::GeminiCliState>());
  states.manage(std::make_shared<tools::DevRunnerState>());
  states.manage(std::make_shared<companion::VoiceEngineState>());
  states.manage(std::make_shared<local_ai::ZemEnginesState>());
  states.manage(std::make_shared<media::FfmpegState>());
  // Every state the catalogue names must now be managed: a misspelt or
  // unregistered state would otherwise only fail when its command first runs.
  for (const auto& entry : ipc::command_catalogue())
    ipc::for_each_word(entry.states, [&](std::string_view state) {
      if (!states.manages(state))
        panic(fmt::format("command {} takes state {}, which is not managed", entry.name, state));
    });
}

}  // namespace zem::shell
