/*
 * Shows a tray icon with a menu through the Ayatana indicator library. create_tray first turns the
 * raw window icon into a PNG on disk, then builds a GTK menu from the spec and hands both to the
 * indicator. A chosen item travels from GTK's activate signal through a heap-allocated record to
 * the spec's on_menu, with the item's id as argument. A second create_tray on the same object is
 * refused, but a failure to write the icon leaves it free to try again.
 */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "core/atomic_file.hpp"
#include "platform/linux/desktop_services.hpp"

namespace zem::platform::linux_host {

namespace fs = std::filesystem;

namespace {

// The indicator takes its image from a file: the default window icon as PNG.
Result<fs::path> write_icon(const context::WindowIcon& icon, const fs::path& dir) {
  if (icon.rgba.empty()) return fail("missing default window icon");
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // The pixels are packed RGBA with 8 bits a channel, so a row takes width * 4 bytes, 128 for an
  // icon 32 wide. The pixbuf keeps its own reference to the bytes, so ours can go at once.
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
  // The indicator looks its icon up by name in a directory, so create_tray passes the stem,
  // elvy-tray, and the parent path separately.
  fs::path file = dir / "elvy-tray.png";
  Status written = write_file_atomic(file, std::string_view(png, size));
  g_free(png);
  ZEM_CHECK(written);
  return file;
}

// One record per menu item, owned by its signal connection. It holds copies, so it does not depend
// on the spec staying alive, and free_callback deletes it when GTK drops the closure.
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
    // The first menu item becomes the target. g_list_free drops the list but not the widgets, and
    // an empty menu gives a null list and so no target.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    if (children) open_item = GTK_WIDGET(children->data);
    g_list_free(children);
    if (open_item) app_indicator_set_secondary_activate_target(indicator_, open_item);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    menu_ = menu;
    return {};
  }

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
