// The PATH that child processes get. It is rebuilt from the known tool
// folders, the user's and the machine's stored PATH and the inherited PATH,
// and handed to each child explicitly; the process environment is never
// changed after start-up.
//
// Sources, in this order (entries joined with ":"):
//  1. known tool folders (npm's user prefix, ~/.local/bin, pnpm, Yarn,
//     Volta, nvm's Node versions, cargo), kept when they exist;
//  2. the user's stored PATH: PATH assignments in
//     $XDG_CONFIG_HOME/environment.d/*.conf, references expanded, kept when
//     they exist;
//  3. the machine's: /etc/environment.d/*.conf and /etc/environment;
//  4. the inherited PATH, kept without an existence test;
//  5. the standard system folders as a last resort, when they exist.
// Entries are trimmed; empty and relative ones (the current folder) are
// dropped; duplicates are exact text matches and the first stays.
//
// When the npm user prefix's bin folder exists but the user's stored PATH
// does not name it, one app-owned file is written into environment.d
// (only while that file is missing), so later sessions find it too.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/environment.hpp"

namespace zem::toolenv {

inline constexpr char kToolPathStoreFile[] = "60-zemora-npm-path.conf";

struct ToolPathSources {
  EnvLookup env;                                // HOME, XDG_CONFIG_HOME, npm and pnpm homes, PATH
  std::filesystem::path machine_root = "/";     // holds etc/ (tests plant a fake one)
  bool persist_npm_folder = true;
};

// What a rebuild looked at, so a kept PATH can tell when it went stale.
struct ToolPathReads {
  std::vector<std::filesystem::path> existence;  // tested for existence
  std::vector<std::filesystem::path> folders;    // listed
  std::vector<std::filesystem::path> files;      // read
  std::vector<std::pair<std::string, std::optional<std::string>>> variables;  // looked up, with the value seen
};

// Computes the PATH text (and may write the app-owned store file).
std::string rebuild_tool_path(const ToolPathSources& sources, ToolPathReads* reads = nullptr);

// A tool PATH kept between lookups. It is rebuilt only when something it was
// built from changed: a variable it read, a file it read, a folder it listed
// or a path whose existence it tested (watched with inotify, so the change is
// seen by the next call after the write that made it). Where changes cannot
// be watched, every call rebuilds. Safe to call from any thread.
class ToolPathCache {
 public:
  explicit ToolPathCache(ToolPathSources sources);
  ~ToolPathCache();
  ToolPathCache(const ToolPathCache&) = delete;
  ToolPathCache& operator=(const ToolPathCache&) = delete;

  // The PATH text, rebuilt first when it went stale.
  std::string current();
  // Rebuilds now, whatever changed.
  std::string rebuild();
  // The last text built, if any (no check).
  std::optional<std::string> last() const;
  // How many rebuilds were made.
  std::size_t rebuilds() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The known tool folders of step 1 in order (existing or not).
std::vector<std::filesystem::path> known_tool_folders(const EnvLookup& env);

// The npm user prefix's bin folder: $NPM_CONFIG_PREFIX, else "prefix=" in
// ~/.npmrc, else ~/.npm-global; "bin" below it.
std::optional<std::filesystem::path> npm_user_bin_folder(const EnvLookup& env);

// The subfolders of `dir`, version names newest first ("v20.11.1" before
// "v18.19.0"); nothing when it cannot be listed.
std::vector<std::filesystem::path> version_subfolders(const std::filesystem::path& dir);

// The user's folder of environment files ($XDG_CONFIG_HOME/environment.d).
std::optional<std::filesystem::path> user_environment_dir(const EnvLookup& env);

// Rebuilds the tool PATH from the process environment. Never fails.
void refresh_tool_path();

// The tool PATH, rebuilt first when what it was built from changed.
std::string current_tool_path();

// The last tool PATH built (the inherited PATH until the first rebuild).
std::string tool_path();

// The app's environment with PATH set to the current tool PATH.
std::vector<std::string> tool_environment();

}  // namespace zem::toolenv
