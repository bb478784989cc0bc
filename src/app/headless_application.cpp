// Apart from application.cpp so that a program using only this (the
// harness) does not pull the desktop-session backends in with it.
#include "app/application.hpp"
#include "local_ai/engine_service.hpp"
#include "platform/xdg/desktop_open.hpp"
#include "platform/xdg/xdg_autostart.hpp"
#include "secrets/data_protection.hpp"
#include "secrets/master_key_file.hpp"
#include "shell/startup.hpp"

namespace zem::app {

std::shared_ptr<ipc::AppHandle> build_headless_application(std::shared_ptr<ipc::EventSink> events,
                                                           std::optional<std::filesystem::path> initial_workspace) {
  auto app = shell::build_application_handle(std::move(events), std::move(initial_workspace));
  app->services().provide<platform::DesktopOpener>(std::make_shared<platform::xdg::XdgDesktopOpener>());
  app->services().provide<secrets::DataProtection>(std::make_shared<secrets::SealedDataProtection>(
      [file = app->folders().local / secrets::kMasterKeyFileName] { return secrets::load_or_create_key_file(file); }));
  app->services().provide<bridge::LocalEngineStarter>(std::make_shared<local_ai::AppEngineStarter>(app));
  // The entry starts the desktop program, which lies beside the harness too.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  app->services().provide<platform::AutostartService>(platform::xdg::make_xdg_autostart(
      app->folders().roaming.parent_path(), ec ? std::filesystem::path("zemora") : self.parent_path() / "zemora"));
  return app;
}

std::size_t notification_list_cap(ipc::AppHandle& app) {
  return static_cast<std::size_t>(app.settings().integer("notification_list_cap", 50));
}

}  // namespace zem::app
