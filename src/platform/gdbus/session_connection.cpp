/*
 * Opens a private connection to a session bus that already runs and turns GLib errors into text;
 * both functions keep no state.
 */
#include "platform/gdbus/session_connection.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace zem::platform::gdbus {

// Null gives a fixed text. For an error sent by the other side, the D-Bus error name GLib puts in
// front is cut off.
std::string take_error_message(GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message ? error->message : "unknown error";
  g_error_free(error);
  return text;
}

Result<GDBusConnection*> open_session_connection() {
  std::string address;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    address = env;
  } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    const std::string socket = std::string(run) + "/bus";
    struct stat st {};
    // A plain file or a missing one leaves address empty, which ends in the error below.
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) address = "unix:path=" + socket;
  }
  if (address.empty()) return fail("No D-Bus session bus is running for this user");
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return fail("Could not reach the D-Bus session bus: {}", take_error_message(error));
  // Losing the bus must not end the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace zem::platform::gdbus
