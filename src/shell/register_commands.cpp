// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "shell/register_commands.hpp"

#include <algorithm>
#include <cstdint>

#include "core/process_flags.hpp"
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
  registry.bind("set_unsaved_changes", [](CommandContext& ctx) -> Result<Json> {
    auto count = ZEM_TRY(ctx.arg<std::uint32_t>("count"));
    unsaved_changes.store(static_cast<int>(std::min<std::uint32_t>(count, 1'000'000)));
    return Json(nullptr);
  });
}

}  // namespace zem::shell
