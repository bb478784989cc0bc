// What the assistant may open on its own through the action executor: links
// of a fixed set of schemes, a small table of well-known applications (each
// row a list of Linux programs, the first installed one used), this program
// itself, and installed applications found by a fuzzy match on their menu
// names; anything else only while full control is on. Nothing goes through
// a shell: programs start from argv, links are handed to xdg-open as its
// one argument, and no name is ever looked up in the current folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/desktop_programs.hpp"
#include "core/result.hpp"

namespace zem::automation {

inline constexpr char kAppNameRequired[] = "App name required";
inline constexpr char kUnsafeUrl[] = "ELVY: URL target contains unsafe characters";
inline constexpr char kUnsafeShellChars[] = "ELVY: app target contains unsafe shell characters";
inline constexpr char kSimpleNamesOnly[] = "ELVY: unknown app targets must be simple names unless Full Control is enabled";
inline constexpr char kLeadingDash[] = "ELVY: app target must not begin with \"-\"";
inline constexpr char kSchemeRefused[] = "ELVY: links of this kind are not opened";
inline constexpr char kProgramFileRefused[] = "ELVY: program files are not opened through the desktop's file opener";

struct LaunchTarget {
  enum class Kind {
    kProgram,       // `argv` started as it is
    kOpen,          // `path` handed to xdg-open as its one argument
    kDesktopEntry,  // `path` is a desktop entry file, started as the menu would
  };
  Kind kind = Kind::kOpen;
  std::string path;
  std::string label;
  std::vector<std::string> argv;  // kProgram only
  bool operator==(const LaunchTarget&) const = default;
};

// Trimmed, lower-cased, white space runs made single blanks.
std::string normalised_key(std::string_view text);
// The normalised key without blanks.
std::string compact_key(std::string_view normalised);
bool is_self_alias(std::string_view compact);
// ASCII letters, digits, white space, "-", "." and "_" only.
bool is_simple_app_name(std::string_view text);
// Whether the lower-cased text begins with one of the link schemes.
bool is_link(std::string_view lowered);
bool has_unsafe_link_char(std::string_view text);
bool has_unsafe_shell_char(std::string_view text);
// The link as it is opened: a mailto: link loses its attach parameters, so
// that a link can never ask the mail program to attach a local file.
std::string without_mail_attachments(std::string_view link);

// Lower score is better; nullopt when the name is no candidate at all.
std::optional<std::size_t> shortcut_score(std::string_view name, std::string_view query);
// The 3000 tier's word match (abbreviations, prefixes, letters in order).
bool words_match(std::string_view name, std::string_view query);
std::string strip_name_separators(std::string_view text);

// An installed application's desktop entry, as the fuzzy match sees it.
struct DesktopEntry {
  std::filesystem::path file;
  std::string name;  // its Name, letter case kept
};
// The shown applications' entries below `roots` (each an "applications"
// folder), walked to depth 4 and stopped at 4,000 files.
std::vector<DesktopEntry> collect_desktop_entries(const std::vector<std::filesystem::path>& roots);
// $XDG_DATA_HOME/applications first, then each of $XDG_DATA_DIRS.
std::vector<std::filesystem::path> application_roots();
std::optional<LaunchTarget> find_desktop_entry(const std::vector<DesktopEntry>& entries, std::string_view query);

struct AppOpeningEnv {
  DesktopPrograms programs;
  std::string self_executable;  // this program's path
  bool full_control = false;
  std::function<std::vector<DesktopEntry>()> entries;
  // Web addresses of the table's web rows (settings).
  std::string search_home_url, youtube_url, spotify_url;
  // The desktop's settings tool for a settings page name ("" for the
  // main window); nullopt when none is installed.
  std::function<std::optional<std::vector<std::string>>(std::string_view page)> settings_tool;
  // Starts a desktop entry file; errors say why not.
  std::function<Status(const std::string& file)> launch_entry;
};

Result<LaunchTarget> resolve_launch_target(const AppOpeningEnv& env, std::string_view requested);
Status open_launch_target(const AppOpeningEnv& env, const LaunchTarget& target);

// The full path of this program, or `fallback` when it cannot be read.
std::string current_executable_text(std::string_view fallback);

}  // namespace zem::automation
