// The built-in application context: identity, the declared window, security
// settings, bundle and plug-in settings, and the package information.
// Nothing changes it after start-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/settings.hpp"

namespace zem::context {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  std::optional<double> max_width, max_height, x, y;
  bool center = false;
  bool decorations = true;
};

struct SecurityConfig {
  std::string csp;                 // the page policy (filled by the desktop host's policy builder)
  std::optional<std::string> dev_csp;
  std::vector<std::string> csp_exempt_directives;  // left as written when hashes are added
  std::vector<std::string> cors_allowlist;         // patterns of the origins "connect-src" admits
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string license_file;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string program_name;
};

struct AppConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> frontend_dist;
  std::optional<std::string> dev_url;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BundleConfig bundle;
  JsonMap plugins = JsonMap::object();  // plug-in name -> its settings
};

// An image already decoded: 8-bit RGBA rows, top to bottom.
struct WindowIcon {
  int width = 0, height = 0;
  std::string rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_window_icon;  // 32 x 32; the tray icon is built from it
};

// The product mark drawn at `size` pixels square.
WindowIcon draw_product_mark(int size);

// The updater's manifest address: the setting "update_manifest_url".
std::string update_manifest_url(const Settings& settings);

AppContext build_app_context(const Settings& settings);

// "config: product=Some(\"Zemora\") version=Some(\"2.50.4\") frontend_dist=... dev_url=None"
std::string config_log_line(const AppConfig& config);

// A value in its debug form: None, or Some("text").
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace zem::context
