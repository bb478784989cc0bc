// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "companion/register_commands.hpp"

namespace zem::companion {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

void register_commands(ipc::CommandRegistry& registry) { (void)registry; }

}  // namespace zem::companion
