// Desktop integration services: the notification area, system-wide
// shortcuts, start at log-on, and opening files with the desktop's own
// programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zem::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
  // A disabled item is shown greyed; its text says why it cannot act.
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> items;
  // Called on the window thread with the item's id.
  std::function<void(const std::string& id)> on_menu;
  // Called on the window thread when the icon is clicked with the left button.
  std::function<void()> on_left_click;
};

class TrayService {
 public:
  virtual ~TrayService() = default;
  // Builds the icon (from the default window icon) and its menu.
  virtual Status create_tray(const TraySpec& spec) = 0;
  // Whether a notification area shows the icon now (a StatusNotifier host or
  // an XEmbed system tray). Without one a window hidden to the tray could not
  // be reached again.
  virtual bool has_host() { return true; }
};

enum class ShortcutKey { H, M };
enum class ShortcutState { Pressed, Released };

struct Shortcut {
  bool ctrl = false, shift = false, alt = false, super = false;
  ShortcutKey key = ShortcutKey::H;
  bool operator==(const Shortcut&) const = default;
};

class GlobalShortcutService {
 public:
  virtual ~GlobalShortcutService() = default;
  // Fails when another program holds the combination.
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
};

// Exists once the user (or the first start) has decided on start at log-on,
// so that a later start does not register the program again.
inline constexpr char kAutostartMarker[] = "companion-autostart-initialized";
inline constexpr char kAutostartUnavailable[] = "start at log-on is unavailable";

class AutostartService {
 public:
  virtual ~AutostartService() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// Opening files with the desktop's own programs.
class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Opens `path` with its default application and does not wait for it.
  // Errors: the reason it could not start.
  virtual Status open_path(const std::string& path) = 0;
  // Shows `path` selected in the file manager; without one, opens the folder
  // that holds it.
  virtual Status reveal_path(const std::string& path) = 0;
};

}  // namespace zem::platform
