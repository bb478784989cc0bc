#include "platform/gio_apps/gio_app_launcher.hpp"

#include <gio/gdesktopappinfo.h>

namespace zem::platform::gio {

Status GioAppLauncher::launch(const std::string& desktop_file) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop_file.c_str());
  if (!info) return fail("{} is not a desktop entry that can be started", desktop_file);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the application through
  // an intermediate child it waits for itself, so the application belongs to
  // init from the start and nothing here is left to reap.
  const gboolean ok = g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_SEARCH_PATH,
                                                                 nullptr, nullptr, nullptr, nullptr, &error);
  g_object_unref(info);
  if (!ok) {
    std::string why = error && error->message ? error->message : "the application did not start";
    if (error) g_error_free(error);
    return fail("{}", why);
  }
  return {};
}

}  // namespace zem::platform::gio
