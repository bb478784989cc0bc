// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "ipc/command_registry.hpp"

namespace zem::ipc {

void register_publishing_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace zem::ipc
