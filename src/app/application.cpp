#include "app/application.hpp"

#include "app/session_services/session_services.hpp"

namespace zem::app {

std::shared_ptr<ipc::AppHandle> build_application(std::shared_ptr<ipc::EventSink> events,
                                                  std::optional<std::filesystem::path> initial_workspace) {
  auto app = build_headless_application(std::move(events), std::move(initial_workspace));
  provide_session_services(app->services(), notification_list_cap(*app));
  return app;
}

}  // namespace zem::app
