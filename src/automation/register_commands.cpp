// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "core/process_flags.hpp"
#include "automation/register_commands.hpp"

namespace zem::automation {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

// The full-control switch: lifts the workspace guard and the refusal of
// protected command folders while it is on. Off at every start; the front
// end sends its stored mode.
void bind_full_control(CommandRegistry& registry) {
  registry.bind("set_full_control_enabled", [](CommandContext& ctx) -> Result<Json> {
    auto enabled = ZEM_TRY(ctx.arg<bool>("enabled"));
    full_control_enabled.store(enabled);
    return Json(enabled);
  });
  registry.bind("get_full_control_enabled", [](CommandContext&) -> Result<Json> {
    return Json(full_control_enabled.load());
  });
}

}  // namespace

void register_commands(ipc::CommandRegistry& registry) { bind_full_control(registry); }

}  // namespace zem::automation
