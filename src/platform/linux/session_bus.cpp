/*
 * Checks for signs of a running session bus before asking GIO to connect, so that a missing bus
 * yields nullptr.
 */
#include "platform/linux/session_bus.hpp"

#include <cstdlib>
#include <filesystem>

namespace zem::platform::linux_host {

bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A non-empty address is taken at its word; whether it answers shows only on connecting.
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

GDBusConnection* existing_session_bus() {
  if (!session_bus_present()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  return bus;
}

}  // namespace zem::platform::linux_host
