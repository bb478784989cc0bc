// Opening what the user or the assistant names, for os_launch_application:
// a settings page, an application reached through its link scheme (with a
// web page when no application handles the scheme), a web address, a
// program of the application table, a program file, a program on the
// search path, or an installed application by its menu name. The
// zero-delete policy refuses identifiers and arguments that carry a
// destructive command before anything starts. Nothing goes through a
// shell, and no name is looked up in the current folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/app_opening.hpp"
#include "automation/desktop_programs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::automation {

inline constexpr char kDestructiveArgument[] = "Argument contains destructive command flags.";

struct LauncherEnv {
  DesktopPrograms programs;
  // The settings tool for a page name ("" for the main window).
  std::function<std::optional<std::vector<std::string>>(std::string_view page)> settings_tool;
  // The installed applications' entries, for names no table knows.
  std::function<std::vector<DesktopEntry>()> entries;
  // Fallback web pages of the link schemes, by scheme ("spotify:").
  std::function<std::string(std::string_view scheme)> fallback_page;
};

// The pattern of the zero-delete policy an identifier holds, if any.
std::optional<std::string_view> forbidden_identifier_pattern(std::string_view key);
bool argument_is_destructive(std::string_view arg);

// The settings page a settings identifier names ("" for the main window),
// or nullopt when the identifier is no settings identifier. `uri` receives
// the ms-settings: form the answer reports.
std::optional<std::string> settings_identifier(std::string_view identifier, std::string* uri);
// The scheme ("spotify:") of a protocol identifier, or nullopt.
std::optional<std::string> protocol_identifier(std::string_view key);
// The settings link for os_open_settings's page (every leading
// "ms-settings:" removed, then prefixed once).
std::string settings_target_for_page(std::optional<std::string_view> page);

Result<Json> launch_application(const LauncherEnv& env, std::string_view app_identifier,
                                const std::vector<std::string>& args);
Result<Json> open_settings(const LauncherEnv& env, std::optional<std::string_view> page);

}  // namespace zem::automation
