#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>
#include <string>

#include "core/atomic_file.hpp"
#include "platform/linux/desktop_services.hpp"
#include "platform/linux/session_bus.hpp"

// Last: Xlib defines macros (Status, None, ...) that our headers also name.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace zem::platform::linux_host {

namespace fs = std::filesystem;

namespace {

// The indicator takes its image from a file: the default window icon as PNG.
Result<fs::path> write_icon(const context::WindowIcon& icon, const fs::path& dir) {
  if (icon.rgba.empty()) return fail("missing default window icon");
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(pixels);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("cannot encode the tray icon: {}", why);
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path file = dir / "elvy-tray.png";
  Status written = write_file_atomic(file, std::string_view(png, size));
  g_free(png);
  ZEM_CHECK(written);
  return file;
}

// A StatusNotifier watcher with a host registered shows the indicator.
bool status_notifier_host() {
  GDBusConnection* bus = existing_session_bus();
  if (!bus) return false;
  bool shown = false;
  GError* error = nullptr;
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      1000, nullptr, &error);
  g_clear_error(&error);
  gboolean has_owner = FALSE;
  if (owner) {
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
  }
  if (has_owner) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    g_clear_error(&error);
    // A watcher that cannot say is taken at its word that it serves a host.
    shown = true;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) shown = g_variant_get_boolean(value);
      if (value) g_variant_unref(value);
      g_variant_unref(reply);
    }
  }
  g_object_unref(bus);
  return shown;
}

// Without a watcher the indicator falls back to an XEmbed icon, which shows
// only where a system tray owns the screen's tray selection.
bool xembed_system_tray() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

struct MenuCallback {
  std::function<void(const std::string&)> on_menu;
  std::string id;
};

void on_item(GtkMenuItem*, gpointer data) {
  auto* cb = static_cast<MenuCallback*>(data);
  if (cb->on_menu) cb->on_menu(cb->id);
}

void free_callback(gpointer data, GClosure*) { delete static_cast<MenuCallback*>(data); }

class IndicatorTray final : public platform::TrayService {
 public:
  IndicatorTray(context::WindowIcon icon, fs::path dir) : icon_(std::move(icon)), dir_(std::move(dir)) {}

  Status create_tray(const platform::TraySpec& spec) override {
    if (indicator_) return fail("the tray icon exists already");
    fs::path file = ZEM_TRY(write_icon(icon_, dir_));
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : spec.items) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_name(mi, item.id.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      g_signal_connect_data(mi, "activate", G_CALLBACK(on_item), new MenuCallback{spec.on_menu, item.id},
                            &free_callback, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    // Without a notification-area host the indicator stays passive; nothing fails.
    indicator_ = app_indicator_new_with_path(spec.id.c_str(), file.stem().c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             file.parent_path().c_str());
    app_indicator_set_title(indicator_, spec.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // The indicator protocol has no plain left click; its secondary
    // activation (a middle click) brings the main window back.
    GtkWidget* open_item = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    if (children) open_item = GTK_WIDGET(children->data);
    g_list_free(children);
    if (open_item) app_indicator_set_secondary_activate_target(indicator_, open_item);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    menu_ = menu;
    return {};
  }

  bool has_host() override { return status_notifier_host() || xembed_system_tray(); }

 private:
  context::WindowIcon icon_;
  fs::path dir_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace

std::shared_ptr<platform::TrayService> make_tray(const context::WindowIcon& icon, const fs::path& icon_dir) {
  return std::make_shared<IndicatorTray>(icon, icon_dir);
}

}  // namespace zem::platform::linux_host
