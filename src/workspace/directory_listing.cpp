#include "workspace/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "workspace/file_entry.hpp"
#include "workspace/folder_reader.hpp"

namespace zem::workspace {

namespace {

// Metadata of the folder itself, links followed; nothing for a text with NUL.
bool stat_text(std::string_view text, struct stat& st) {
  if (text.find('\0') != std::string_view::npos) return false;
  return ::stat(std::string(text).c_str(), &st) == 0;
}

}  // namespace

Result<Json> read_dir(std::string_view path, bool show_hidden) {
  struct stat st;
  if (!stat_text(path, st)) return fail("Path not found: {}", path);
  if (!S_ISDIR(st.st_mode)) return fail("Not a directory: {}", path);
  auto folder = FolderReader::open(std::string(path));
  if (!folder) return Error(folder.message());

  struct Listed {
    FileEntry entry;
    std::string sort_key;
  };
  std::vector<Listed> listed;
  const std::string path_prefix = join_path_text(path, "");
  for (const FolderEntry& item : folder->read_all()) {
    if (!show_hidden && item.name.front() == '.') continue;
    struct stat entry_st;
    bool ok = ::fstatat(folder->fd(), item.name.c_str(), &entry_st, 0) == 0;
    std::string full = path_prefix + item.name;
    std::string name_text = utf8_lossy(item.name);
    std::string key = to_lower_unicode(name_text);
    listed.push_back({make_file_entry(std::move(name_text), utf8_lossy(full), item.name,
                                      ok ? &entry_st : nullptr),
                      std::move(key)});
  }

  std::vector<std::size_t> order(listed.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (listed[a].entry.is_dir != listed[b].entry.is_dir) return listed[a].entry.is_dir;
    return listed[a].sort_key < listed[b].sort_key;
  });
  Json entries = Json::array();
  entries.get_ref<Json::array_t&>().reserve(order.size());
  for (std::size_t i : order) entries.push_back(file_entry_json(listed[i].entry));
  Json out = Json::object();
  out["entries"] = std::move(entries);
  out["path"] = utf8_lossy(path);
  return out;
}

Result<Json> list_directory(std::string_view path) {
  struct stat st;
  if (!stat_text(path, st)) return fail("Directory not found: {}", path);
  if (!S_ISDIR(st.st_mode)) return fail("Not a directory: {}", path);
  auto folder = FolderReader::open(std::string(path));
  if (!folder) return fail("Failed to read directory: {}", folder.message());
  std::vector<std::string> names;
  for (FolderEntry& item : folder->read_all())
    if (is_valid_utf8(item.name)) names.push_back(std::move(item.name));
  std::sort(names.begin(), names.end());
  Json out = Json::array();
  for (std::string& name : names) out.push_back(std::move(name));
  return out;
}

}  // namespace zem::workspace
