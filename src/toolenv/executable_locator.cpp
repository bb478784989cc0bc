/*
 * Finds command line tools by name, first in a PATH text and then in folders where installers and
 * version managers put them. The public functions refuse names that are not plain, and accept only
 * regular files that this process may execute. The order of folders is the order of preference,
 * because a search falls back to the first known location.
 */
#include "toolenv/executable_locator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/utf8.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::toolenv {

namespace fs = std::filesystem;

namespace {

// An empty, relative or non-UTF-8 HOME counts as no home, so a value like "home/me" never leads to
// folders relative to the current one.
std::optional<fs::path> home_of(const EnvLookup& env) {
  auto h = env("HOME");
  if (!h || h->empty() || h->front() != '/' || !is_valid_utf8(*h)) return std::nullopt;
  return fs::path(*h);
}


// Folders where each kind of tool is installed outside PATH.
std::vector<fs::path> known_folders(std::string_view tool, const EnvLookup& env) {
  std::vector<fs::path> dirs;
  auto home = home_of(env);
  auto npm = npm_user_bin_folder(env);
  // npm's own folder does not depend on HOME here, so it is added before the test for a home
  // folder.
  auto node_managers = [&] {
    if (npm) dirs.push_back(*npm);
    if (!home) return;
    dirs.push_back(*home / ".volta/bin");
    for (const auto& v : version_subfolders(*home / ".nvm/versions/node")) dirs.push_back(v / "bin");
    for (const auto& v : version_subfolders(*home / ".local/share/fnm/node-versions"))
      dirs.push_back(v / "installation/bin");
  };
  if (tool == "python" || tool == "python3") {
    if (home) {
      dirs.push_back(*home / ".local/bin");
      dirs.push_back(*home / ".pyenv/shims");
    }
  } else if (tool == "node" || tool == "npm" || tool == "npx") {
    node_managers();
  } else if (tool == "codex" || tool == "gemini" || tool == "claude") {
    node_managers();
    if (home) {
      dirs.push_back(*home / ".local/share/pnpm");
      dirs.push_back(*home / ".yarn/bin");
      dirs.push_back(*home / ".local/bin");
      dirs.push_back(*home / ".cargo/bin");
      if (tool == "claude") dirs.push_back(*home / ".claude/local");
    }
  } else if (tool == "cargo") {
    if (home) dirs.push_back(*home / ".cargo/bin");
  } else {
    if (npm) dirs.push_back(*npm);
    if (home) dirs.push_back(*home / ".local/bin");
  }
  // The system folders come last for each tool, so a copy installed by the user is preferred.
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin"}) dirs.emplace_back(d);
  return dirs;
}

// A slash would let a name such as "../x" leave the folder it is joined to, and "." or ".." would
// name a folder.
bool plain_name(std::string_view tool) {
  return !tool.empty() && tool.find('/') == std::string_view::npos && tool != "." && tool != "..";
}

}  // namespace

std::vector<std::string> executable_candidates(std::string_view tool) {
  if (tool == "python") return {"python", "python3"};
  return {std::string(tool)};
}

// stat() follows links, so a link to a regular file passes and a dangling one does not.
bool is_executable_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // access() answers yes to root for any file with an x bit; without one
  // the file cannot be run at all.
  return (st.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> known_tool_locations(std::string_view tool, const EnvLookup& env) {
  std::vector<std::string> out;
  if (!plain_name(tool)) return out;
  for (const auto& dir : known_folders(tool, env)) {
    // Here the folder outranks the name: python3 in the first folder is listed ahead of python in
    // the second.
    for (const auto& name : executable_candidates(tool)) {
      std::string candidate = (dir / name).string();
      if (is_executable_file(candidate) && std::find(out.begin(), out.end(), candidate) == out.end())
        out.push_back(candidate);
    }
  }
  return out;
}

std::vector<std::string> known_tool_locations(std::string_view tool) {
  return known_tool_locations(tool, process_env());
}

std::optional<std::string> find_executable_in(std::string_view tool, std::string_view path_text,
                                              const EnvLookup& env) {
  if (!plain_name(tool)) return std::nullopt;
  // Here the name outranks the folder: with "/a:/b", where /a holds python3 and /b holds python,
  // the result is /b/python.
  for (const auto& name : executable_candidates(tool)) {
    std::size_t start = 0;
    // For "/a:/b" start goes 0, 3, 6 and the loop ends as 6 exceeds the length 5. A trailing colon
    // gives one more, empty entry, which is skipped.
    while (start <= path_text.size()) {
      std::size_t end = path_text.find(':', start);
      if (end == std::string_view::npos) end = path_text.size();
      std::string_view dir = path_text.substr(start, end - start);
      start = end + 1;
      if (dir.empty() || dir.front() != '/') continue;  // never the current folder
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  auto known = known_tool_locations(tool, env);
  if (!known.empty()) return known.front();
  return std::nullopt;
}

std::optional<std::string> find_executable(std::string_view tool) {
  return find_executable_in(tool, current_tool_path(), process_env());
}

}  // namespace zem::toolenv
