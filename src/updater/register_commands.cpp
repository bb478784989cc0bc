// Binds this subsystem's commands into the dispatcher's registry.
#include "updater/register_commands.hpp"

#include "platform/window_host.hpp"
#include "updater/update_install.hpp"
#include "updater/update_manifest.hpp"

namespace zem::updater {

using ipc::CommandContext;

void register_commands(ipc::CommandRegistry& registry) {
  registry.bind("update_fetch_manifest", [](CommandContext& ctx) -> Result<Json> {
    return fetch_update_manifest(UpdateSettings::from(ctx.app().settings()));
  });

  registry.bind("update_download_and_install", [](CommandContext& ctx) -> Result<Json> {
    auto url = ZEM_TRY(ctx.arg<std::string>("url"));
    auto& app = ctx.app();
    auto root = app.folders().ensure_temp_root();
    if (!root) return fail("Could not create update file: {}", root.message());
    InstallHooks hooks;
    hooks.temp_root = *root;
    hooks.emit = [&app](std::string_view event, const Json& payload) { app.emit(event, payload); };
    // Without a window host (the harness) there is no event loop to end.
    hooks.request_exit = [&app] {
      if (auto host = app.services().get<platform::WindowHost>()) host->request_exit(0);
    };
    return download_and_install(UpdateSettings::from(app.settings()), url, hooks);
  });
}

}  // namespace zem::updater
