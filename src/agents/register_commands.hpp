// Binds the agent runners' commands into the dispatcher's registry; commands
// it does not bind answer that they are not available in this build yet.
#pragma once

#include "ipc/command_registry.hpp"

namespace zem::agents {

void register_commands(ipc::CommandRegistry& registry);

}  // namespace zem::agents
