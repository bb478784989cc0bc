// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "shell/register_commands.hpp"
#include "shell/shortcut_diagnostics.hpp"

namespace zem::shell {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

void register_commands(ipc::CommandRegistry& registry) {
  registry.bind("get_shortcut_diagnostics",
                [](CommandContext&) -> Result<Json> { return Json(shell::shortcut_diagnostics()); });
  registry.bind("quit_zemora", [](CommandContext& ctx) -> Result<Json> {
    shell::quit_zemora(ctx.app());
    return Json(nullptr);
  });
}

}  // namespace zem::shell
