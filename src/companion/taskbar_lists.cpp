/*
 * Supplies the floating taskbar with two lists, the open windows known to the window manager and
 * the applications described by desktop entries, and acts on a pick from either. The window list
 * is read afresh on each request, and focusing a window reads it once more so that a stale pick is
 * refused. For applications, the environment is gathered first, the folders are scanned in order
 * of importance, and the first result is cached for the process. The rest is start-up recovery,
 * which works through marker files in the application's roaming folder.
 */
#include "companion/taskbar_lists.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "companion/popup_window.hpp"
#include "core/utf8.hpp"
#include "platform/window_host.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::companion {

namespace fs = std::filesystem;

Json open_windows_json(const std::vector<OpenWindow>& windows) {
  Json out = Json::array();
  for (const auto& w : windows)
    out.push_back(Json{{"id", w.id}, {"pid", w.pid}, {"executable", w.executable}, {"title", w.title},
                       {"active", w.active}});
  return out;
}

// Follows the `exe` link under `proc_root`, so "/usr/lib/firefox/firefox-esr" gives "firefox-esr".
// When the link cannot be read, the name comes from `comm`, which Linux cuts to 15 characters, so
// a long name may differ from the program's file name.
std::string executable_name(std::int64_t pid, const fs::path& proc_root) {
  if (pid <= 0) return {};
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc_root / std::to_string(pid) / "exe", ec);
  std::string name;
  if (!ec) {
    name = exe.filename().string();
    // A program replaced on disk while it runs reads "name (deleted)".
    if (const std::string gone = " (deleted)"; name.size() > gone.size() && name.ends_with(gone))
      name.resize(name.size() - gone.size());
  } else {
    // Another user's process: its command name is still public.
    std::ifstream comm(proc_root / std::to_string(pid) / "comm");
    std::getline(comm, name);
  }
  return to_lower_ascii(name);
}

Result<std::vector<OpenWindow>> list_open_windows(platform::DesktopWindows& windows, std::int64_t own_pid,
                                                  const std::function<std::string(std::int64_t)>& exe_name) {
  auto active = windows.active();
  // An unknown active window is no reason to fail: 0 stands in for it and the list is still built.
  const std::uint64_t active_id = active && *active ? (*active)->id : 0;
  auto listed = windows.list();
  if (!listed) return fail("Could not list open desktop apps: {}", listed.message());
  auto desktop = windows.current_desktop();
  std::map<std::int64_t, std::string> names;  // one look-up per process
  std::vector<OpenWindow> out;
  for (const auto& w : *listed) {
    if (w.skip_taskbar || w.transient) continue;
    // A negative desktop number means the window is on all desktops, so it stays. When the current
    // desktop is unknown, this filter is skipped and windows of other desktops are listed too.
    if (desktop && w.desktop >= 0 && w.desktop != *desktop) continue;
    if (trim_unicode(w.title).empty()) continue;
    if (own_pid > 0 && w.pid == own_pid && w.title != kMainWindowTitle) continue;
    // Guards the cast to 32 bits below: a pid outside the range is dropped rather than wrapped
    // into another process's number. A pid of 0 passes, and `executable_name` answers it with an
    // empty name.
    if (w.pid < 0 || w.pid > 0xFFFFFFFFll) continue;
    // `try_emplace` inserts an empty name and reports whether it was new, so three windows of one
    // process cost a single look-up.
    auto [it, fresh] = names.try_emplace(w.pid);
    if (fresh) it->second = exe_name(w.pid);
    out.push_back(OpenWindow{w.id, static_cast<std::uint32_t>(w.pid), it->second, w.title, w.id == active_id});
  }
  return out;
}

Status focus_open_window(platform::DesktopWindows& windows, std::uint64_t id, std::uint32_t pid,
                         std::int64_t own_pid) {
  // Lists again with the same filters, so a window that has since moved to another desktop is
  // refused as well. The names are not needed here, and the stub spares the reads from /proc.
  auto open = ZEM_TRY(list_open_windows(windows, own_pid, [](std::int64_t) { return std::string(); }));
  // Both must match, because a window id can be given out again after its window closes; the pid
  // tells a new owner apart.
  auto hit = std::find_if(open.begin(), open.end(), [&](const OpenWindow& w) { return w.id == id && w.pid == pid; });
  if (hit == open.end()) return fail("This app window is no longer open");
  // The window manager restores a minimised window it is asked to activate.
  if (auto sent = windows.activate(id); !sent)
    return fail("The window manager did not activate the app window: {}", sent.message());
  return {};
}

Json installed_apps_json(const std::vector<InstalledApp>& apps) {
  Json out = Json::array();
  for (const auto& a : apps) out.push_back(Json{{"id", a.id}, {"name", a.name}});
  return out;
}

namespace {

// Empty parts are dropped, so "GNOME;;KDE;" gives "GNOME" and "KDE". `desktop_entry_env` relies on
// this when it reads a part's first character without a check.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The escapes of a desktop entry's string values.
std::string unescape(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, so "\;" stays two characters.
      default: out += '\\', out += v[i];
    }
  }
  return out;
}

// The [Desktop Entry] group's unlocalised keys.
std::map<std::string, std::string> desktop_entry_keys(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view l = trim_unicode(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      // Another group, such as an action with its own Name and Exec, switches reading off, so its
      // keys do not mix with the entry's own.
      in_entry = l == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const std::size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim_unicode(l.substr(0, eq)));
    if (key.find('[') != std::string::npos) continue;
    // When a key occurs twice, the first value wins.
    keys.try_emplace(key, unescape(trim_unicode(l.substr(eq + 1))));
  }
  return keys;
}

bool truth(const std::map<std::string, std::string>& keys, const char* key) {
  auto it = keys.find(key);
  return it != keys.end() && it->second == "true";
}

bool try_exec_found(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return toolenv::is_executable_file(program);
  for (const auto& dir : split(path, ':'))
    if (toolenv::is_executable_file((fs::path(dir) / program).string())) return true;
  return false;
}

// Whether a menu on this desktop shows the entry.
bool shown(const std::map<std::string, std::string>& keys, const DesktopEntryEnv& env) {
  auto type = keys.find("Type");
  if (type == keys.end() || type->second != "Application") return false;
  if (truth(keys, "NoDisplay") || truth(keys, "Hidden")) return false;
  if (!keys.contains("Name")) return false;
  if (!keys.contains("Exec") && !truth(keys, "DBusActivatable")) return false;
  // Answers false for a missing key, which is why `OnlyShowIn` needs its own `contains` test while
  // `NotShowIn` does not: without that test, an entry with neither key would be hidden.
  auto in_current = [&](const char* key) {
    auto it = keys.find(key);
    if (it == keys.end()) return false;
    for (const auto& d : split(it->second, ';'))
      if (std::find(env.current_desktops.begin(), env.current_desktops.end(), d) != env.current_desktops.end())
        return true;
    return false;
  };
  if (keys.contains("OnlyShowIn") && !in_current("OnlyShowIn")) return false;
  if (in_current("NotShowIn")) return false;
  if (auto it = keys.find("TryExec"); it != keys.end() && !try_exec_found(it->second, env.path)) return false;
  return true;
}

}  // namespace

DesktopEntryEnv desktop_entry_env() {
  DesktopEntryEnv env;
  std::string home = env_text("XDG_DATA_HOME");
  // A relative path is ignored, as the XDG specification asks, and the folder under HOME is used.
  // With HOME empty too, no user folder is added.
  if (home.empty() || home.front() != '/') {
    const std::string user_home = env_text("HOME");
    home = user_home.empty() ? "" : user_home + "/.local/share";
  }
  if (!home.empty()) env.data_dirs.emplace_back(home);
  std::string dirs = env_text("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share/:/usr/share/";
  for (const auto& d : split(dirs, ':'))
    if (d.front() == '/') env.data_dirs.emplace_back(d);
  env.current_desktops = split(env_text("XDG_CURRENT_DESKTOP"), ':');
  env.path = env_text("PATH");
  return env;
}

std::vector<InstalledApp> read_installed_apps(const DesktopEntryEnv& env) {
  // An id seen in a more important folder hides the same id further down,
  // a Hidden or NoDisplay entry included: that is how a user removes a
  // system application from the menu.
  std::set<std::string> seen;
  std::vector<InstalledApp> apps;
  for (const auto& dir : env.data_dirs) {
    const fs::path root = dir / "applications";
    std::error_code ec;
    std::vector<fs::path> files;
    // Errors go to `ec` instead of being thrown: a folder that does not exist adds no files, and
    // the scan moves on to the next one.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
    // Directory order is arbitrary, and two files can map to one id: "a/b.desktop" and
    // "a-b.desktop" both become "a-b.desktop". Sorting makes the same file, here "a/b.desktop",
    // win on each run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string id = file.lexically_relative(root).generic_string();
      std::replace(id.begin(), id.end(), '/', '-');
      // Must come before the `shown` test: after it, hidden entries would go unrecorded and the
      // copy in a less important folder would reappear.
      if (!seen.insert(id).second) continue;
      auto keys = desktop_entry_keys(file);
      if (!shown(keys, env)) continue;
      apps.push_back(InstalledApp{id, keys["Name"], file});
    }
  }
  // Names compare without regard to case. Ids are unique by now, so equal names still get a fixed
  // order.
  std::sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) {
    const std::string la = to_lower_unicode(a.name), lb = to_lower_unicode(b.name);
    return la != lb ? la < lb : a.id < b.id;
  });
  return apps;
}

std::vector<InstalledApp> installed_apps() {
  static std::mutex lock;
  static std::optional<std::vector<InstalledApp>> cache;
  {
    std::lock_guard guard(lock);
    if (cache) return *cache;
  }
  // The scan runs outside the lock, so two early callers may both read the disk. The one that
  // stores first decides, and both return that list.
  auto apps = read_installed_apps(desktop_entry_env());
  std::lock_guard guard(lock);
  if (!cache) cache = apps;
  return *cache;
}

// The id only selects from `apps`. The path given to the launcher comes from the list, so an id
// that is not in it starts nothing.
Status launch_installed_app(platform::AppLauncher& launcher, const std::vector<InstalledApp>& apps,
                            const std::string& id) {
  auto hit = std::find_if(apps.begin(), apps.end(), [&](const InstalledApp& a) { return a.id == id; });
  if (hit == apps.end()) return fail("This app is no longer installed");
  return launcher.launch(hit->file.string());
}

namespace {
// A marker that is already gone counts as removed, so recovery can be repeated.
Status remove_marker(const fs::path& folder, const char* name) {
  std::error_code ec;
  fs::remove(folder / name, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("could not delete {}: {}", (folder / name).string(), ec.message());
  return {};
}
}  // namespace

Status restore_native_taskbar(ipc::AppHandle& app) {
  const fs::path roaming = app.folders().roaming;
  if (roaming.empty()) return fail("the application's settings folder is unknown");
  std::error_code ec;
  if (!fs::is_regular_file(roaming / "restore-windows-taskbar", ec)) return {};
  return remove_marker(roaming, "restore-windows-taskbar");
}

Status run_taskbar_recovery(ipc::AppHandle& app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  // Recovery does not depend on the popup: without a window host, or when the popup cannot be
  // created, the markers are still handled.
  if (auto host = app.services().get<platform::WindowHost>()) (void)create_companion_popup(*host);
  // A failure here returns at once and leaves the two older markers on disk.
  ZEM_CHECK(restore_native_taskbar(app));
  const fs::path roaming = app.folders().roaming;
  if (roaming.empty()) return fail("the application's settings folder is unknown");
  ZEM_CHECK(remove_marker(roaming, "floating-taskbar-enabled"));
  ZEM_CHECK(remove_marker(roaming, "hide-native-taskbar"));
  return {};
}

}  // namespace zem::companion
