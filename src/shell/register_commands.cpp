// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "ipc/command_registry.hpp"
#include "shell/shortcut_diagnostics.hpp"

namespace zem::ipc {

void register_shell_commands(CommandRegistry& registry) {
  registry.bind("get_shortcut_diagnostics",
                [](CommandContext&) -> Result<Json> { return Json(shell::shortcut_diagnostics()); });
  registry.bind("quit_zemora", [](CommandContext& ctx) -> Result<Json> {
    shell::quit_zemora(ctx.app());
    return Json(nullptr);
  });
}

}  // namespace zem::ipc
