// zemora-cli-desktop.so: the desktop-session services the harness opens on
// first use (desktop_backends.hpp), from the same list the desktop program
// uses. Only these objects and their client libraries are in it.
#include "app/session_services/session_services.hpp"
#include "desktop_backends.hpp"

extern "C" __attribute__((visibility("default"))) void zem_cli_provide_session_services(
    zem::ipc::TypeRegistry& services, std::size_t notification_list_cap) {
  zem::app::provide_session_services(services, notification_list_cap);
}
