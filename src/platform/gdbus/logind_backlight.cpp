/*
 * Sets a backlight with one blocking logind call over a system-bus connection that lives only as
 * long as the request.
 */
#include "platform/gdbus/logind_backlight.hpp"

#include <gio/gio.h>

#include "platform/gdbus/session_connection.hpp"

namespace zem::platform::gdbus {

namespace {

// Bounds the SetBrightness call alone; connecting to the bus has no limit of its own here.
constexpr int kCallLimitMs = 5000;


}  // namespace

Status LogindBacklightSetter::set_backlight(const std::string& device, std::uint32_t raw) {
  GError* error = nullptr;
  // A connection of our own: the shared system-bus singleton would stay
  // open for the rest of the process.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) return fail("Could not reach the session manager: {}", take_error_message(error));
  // The message-bus flag makes GIO send the Hello greeting, which a bus demands before it routes
  // other calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) return fail("Could not reach the session manager: {}", take_error_message(error));
  // logind resolves "auto" to the caller's session. `raw` goes out unscaled, in the device's own
  // units.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
      "SetBrightness", g_variant_new("(ssu)", "backlight", device.c_str(), raw), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallLimitMs, nullptr, &error);
  // Closing before the reply is checked releases the connection on both outcomes; passing no error
  // pointer keeps `error` for the message below.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return fail("The session manager did not set the brightness: {}", take_error_message(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace zem::platform::gdbus
