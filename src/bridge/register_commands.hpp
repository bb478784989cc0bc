// Binds the creative bridge's commands into the dispatcher's registry; commands
// it does not bind answer that they are not available in this build yet.
#pragma once

#include "ipc/command_registry.hpp"

namespace zem::bridge {

void register_commands(ipc::CommandRegistry& registry);

}  // namespace zem::bridge
