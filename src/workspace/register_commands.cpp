// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "ipc/command_registry.hpp"
#include "workspace/git_commands.hpp"

namespace zem::ipc {

void register_workspace_commands(CommandRegistry& registry) {
  register_git_commands(registry);
}

}  // namespace zem::ipc
