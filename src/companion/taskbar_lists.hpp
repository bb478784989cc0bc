// The floating taskbar's lists: the user's open application windows (from
// the window manager) and the installed applications (desktop entries in
// the XDG data folders), bringing one window forward and starting one
// application; and the start-up recovery of the taskbar markers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"
#include "platform/app_launcher.hpp"
#include "platform/desktop_windows.hpp"

namespace zem::companion {

inline constexpr char kMainWindowTitle[] = "Zemora";

struct OpenWindow {
  std::uint64_t id = 0;
  std::uint32_t pid = 0;
  std::string executable;  // lower-case file name of the process's program; empty when unreadable
  std::string title;
  bool active = false;
};
Json open_windows_json(const std::vector<OpenWindow>& windows);

// The lower-cased file name of the program `pid` runs ("firefox-esr"),
// empty when it cannot be read.
std::string executable_name(std::int64_t pid, const std::filesystem::path& proc_root = "/proc");

// Application windows on the shown desktop (or on all desktops), without
// taskbar-skipping, transient and untitled windows, and without this
// program's own except its main window.
Result<std::vector<OpenWindow>> list_open_windows(
    platform::DesktopWindows& windows, std::int64_t own_pid,
    const std::function<std::string(std::int64_t)>& exe_name = [](std::int64_t pid) { return executable_name(pid); });

// Refuses a window whose id and pid no longer match a listed window.
Status focus_open_window(platform::DesktopWindows& windows, std::uint64_t id, std::uint32_t pid,
                         std::int64_t own_pid);

struct InstalledApp {
  std::string id;    // the desktop file id ("org.gnome.Terminal.desktop")
  std::string name;  // its Name
  std::filesystem::path file;
};
Json installed_apps_json(const std::vector<InstalledApp>& apps);

struct DesktopEntryEnv {
  std::vector<std::filesystem::path> data_dirs;  // most important first
  std::vector<std::string> current_desktops;     // XDG_CURRENT_DESKTOP, split at ':'
  std::string path;                              // PATH, for TryExec
};
// $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS (or
// /usr/local/share:/usr/share).
DesktopEntryEnv desktop_entry_env();

// Applications a menu would show, sorted by name.
std::vector<InstalledApp> read_installed_apps(const DesktopEntryEnv& env);

// The first list read in this run, kept for the life of the process.
std::vector<InstalledApp> installed_apps();

Status launch_installed_app(platform::AppLauncher& launcher, const std::vector<InstalledApp>& apps,
                            const std::string& id);

// There is no native taskbar on X11 to give back: the marker that asks for
// it is honoured by being removed.
Status restore_native_taskbar(ipc::AppHandle& app);
// Waits `delay`, shows the popup, restores the taskbar and deletes the two
// older markers; the error to log, if any.
Status run_taskbar_recovery(ipc::AppHandle& app, std::chrono::milliseconds delay);

}  // namespace zem::companion
