/*
 * Answers notification operations by name and turns a notify request into one blocking D-Bus call.
 * The two permission operations get fixed answers without touching the bus; notify gathers its
 * text fields, insists on a title and returns the server's id as JSON. No state is kept between
 * calls.
 */
#include "platform/linux/desktop_notifications.hpp"

#include <gio/gio.h>

#include "platform/linux/session_bus.hpp"

namespace zem::platform::linux_host {

namespace {

constexpr char kUnavailable[] = "No notification service answers on this desktop";

// A missing key or a non-string value reads as empty, so {"title": 5} fails in notify just as {}
// does.
std::string text_field(const Json& obj, const char* key) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_string()) return obj[key].get<std::string>();
  return {};
}

}  // namespace

Result<std::uint32_t> send_desktop_notification(const DesktopNotification& n) {
  GDBusConnection* bus = existing_session_bus();
  if (!bus) return fail(kUnavailable);
  GError* error = nullptr;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("zemora"));
  // g_variant_new consumes both builders and the call takes its floating result, so neither needs
  // freeing here. The 0 replaces no earlier notification, -1 leaves expiry to the server, and
  // waiting stops after 5000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Zemora", 0u, n.icon.c_str(), n.title.c_str(), n.body.c_str(), &actions,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return fail(kUnavailable);
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return std::uint32_t{id};
}

Result<Json> notification_operation(std::string_view op, const Json& args) {
  if (op == "is_permission_granted") return Json(true);
  if (op == "request_permission") return Json("granted");
  if (op == "notify") {
    const Json& options = args.is_object() && args.contains("options") ? args["options"] : args;
    DesktopNotification n{text_field(options, "title"), text_field(options, "body"), text_field(options, "icon")};
    if (n.title.empty()) return fail("a notification needs a title");
    std::uint32_t id = ZEM_TRY(send_desktop_notification(n));
    return Json(id);
  }
  return fail("notification operation {} is not supported", op);
}

}  // namespace zem::platform::linux_host
