// The application's per-user folders (XDG) and the private temporary root.
//
//   roaming  $XDG_CONFIG_HOME/com.zemora.desktop   (~/.config/...)
//   local    $XDG_DATA_HOME/com.zemora.desktop     (~/.local/share/...)
//   cache    $XDG_CACHE_HOME/com.zemora.desktop    (~/.cache/...)
//   videos   XDG_VIDEOS_DIR (environment, then user-dirs.dirs), else ~/Videos
//   temp     $XDG_RUNTIME_DIR/zemora, else <cache>/tmp: mode 0700, owned by
//            us, never a link. Every name other code would put in a shared
//            temporary folder lives here instead.
#pragma once

#include <filesystem>
#include <string>

#include "core/environment.hpp"
#include "core/result.hpp"

namespace zem {

inline constexpr char kAppIdentifier[] = "com.zemora.desktop";

// $HOME, else the password database's home folder, else "/".
std::filesystem::path home_directory(const EnvLookup& env);

struct Folders {
  std::filesystem::path home;
  std::filesystem::path roaming;
  std::filesystem::path local;
  std::filesystem::path cache;
  std::filesystem::path videos;
  std::filesystem::path temp_root;  // where the private temporary root lives

  static Folders from_env(const EnvLookup& env);

  // Creates the private temporary root when missing and checks it; the
  // message names the folder and why it cannot be used.
  Result<std::filesystem::path> ensure_temp_root() const;
};

// The process-wide folders, read from the environment on first use.
const Folders& app_folders();

// Creates `dir` (and missing parents) and makes sure it is a real folder
// owned by this user with mode 0700.
Status ensure_private_dir(const std::filesystem::path& dir);

// A per-run folder directly inside the private temporary root `root`:
// made with mkdirat (mode 0700) in the root opened without following links.
// An existing entry of that name is used only when it is a real folder of
// this user; a link, a file or another user's folder is refused with
// "{path} is not a private folder of this user". Errors carry the system
// error text.
Result<std::filesystem::path> ensure_private_run_folder(const std::filesystem::path& root,
                                                        const std::string& name);

}  // namespace zem
