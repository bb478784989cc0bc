/*
 * Works out the per-user folders from an environment lookup and creates the private ones.
 * Resolving paths touches no folder: from_env only builds names, starting from the home folder
 * that the fallbacks hang on. Creation is separate, and ensure_temp_root must succeed before a run
 * folder can be made inside that root, since the run folder's parent has to exist already.
 */
#include "core/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"

namespace zem {

namespace fs = std::filesystem;

fs::path home_directory(const EnvLookup& env) {
  if (auto home = env("HOME")) return fs::path(*home);
  std::vector<char> buf(16384);
  struct passwd pw, *out = nullptr;
  // getpwuid_r returns 0 even when the user has no entry, and then leaves `out` null, so both are
  // tested.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir)
    return fs::path(out->pw_dir);
  return fs::path("/");
}

namespace {

fs::path xdg_base(const EnvLookup& env, const char* var, const fs::path& home,
                  const char* fallback) {
  // A relative value is ignored like an unset one; otherwise the folder would depend on the
  // current directory.
  if (auto v = env(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
  return home / fallback;
}

// XDG_VIDEOS_DIR from the environment, else from user-dirs.dirs
// (XDG_VIDEOS_DIR="$HOME/Videos"), else ~/Videos.
fs::path videos_dir(const EnvLookup& env, const fs::path& home, const fs::path& config) {
  if (auto v = env("XDG_VIDEOS_DIR"); v && fs::path(*v).is_absolute()) return fs::path(*v);
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_VIDEOS_DIR=";
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // For "$HOME/Videos" in quotes, the quotes are gone by now, substr(5) leaves "/Videos", and
    // dropping the slash gives home / "Videos". With the slash kept, the path operator would take
    // "/Videos" as absolute and discard home.
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      return rest.empty() ? home : home / rest;
    }
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return home / "Videos";
}

}  // namespace

Folders Folders::from_env(const EnvLookup& env) {
  Folders f;
  f.home = home_directory(env);
  fs::path config = xdg_base(env, "XDG_CONFIG_HOME", f.home, ".config");
  fs::path data = xdg_base(env, "XDG_DATA_HOME", f.home, ".local/share");
  fs::path cache = xdg_base(env, "XDG_CACHE_HOME", f.home, ".cache");
  f.roaming = config / kAppIdentifier;
  f.local = data / kAppIdentifier;
  f.cache = cache / kAppIdentifier;
  f.videos = videos_dir(env, f.home, config);
  if (auto run = env("XDG_RUNTIME_DIR"); run && fs::path(*run).is_absolute())
    f.temp_root = fs::path(*run) / "zemora";
  else
    f.temp_root = f.cache / "tmp";
  return f;
}

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  // The error code is not read here: if a parent is still missing, the mkdir below fails and
  // reports it.
  if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("{} cannot be created: {}", dir.string(), last_os_error_text());
  struct stat st;
  // lstat, not stat, so that a link is seen as a link instead of as the folder it points to.
  if (::lstat(dir.c_str(), &st) != 0)
    return fail("{} cannot be read: {}", dir.string(), last_os_error_text());
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    return fail("{} is not a folder", dir.string());
  if (st.st_uid != ::geteuid()) return fail("{} belongs to another user", dir.string());
  // An existing folder may have other permissions, and the umask can take bits from a new one, so
  // the mode is set whenever it is not exactly 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fail("{} cannot be made private: {}", dir.string(), last_os_error_text());
  return {};
}

Result<fs::path> ensure_private_run_folder(const fs::path& root, const std::string& name) {
  // The name must be a single path component, so the folder can only land directly inside `root`:
  // "a/b" and ".." are refused with EINVAL.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return Error(os_error_text(EINVAL));
  const fs::path dir = root / name;
  // The create and the check below both go through this descriptor, so they act on the same
  // directory even if `root` is renamed or replaced in between.
  UniqueFd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent) return Error(last_os_error_text());
  if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
    return Error(last_os_error_text());
  struct stat st;
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Error(last_os_error_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail("{} is not a private folder of this user", dir.string());
  return dir;
}

Result<fs::path> Folders::ensure_temp_root() const {
  ZEM_CHECK(ensure_private_dir(temp_root));
  return temp_root;
}

const Folders& app_folders() {
  // Built once, on the first call; later changes to the environment have no effect on it.
  static const Folders folders = Folders::from_env(process_env());
  return folders;
}

}  // namespace zem
