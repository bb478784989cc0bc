// The directory-entry record the listing, metadata and name-search commands
// answer with, and the path-text helpers those commands share.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace zem::workspace {

// Files are read and written whole; neither may pass this size.
inline constexpr std::uint64_t kFileSizeCap = 52'428'800;

struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string ext;
  std::uint64_t modified = 0;
};

// {name, path, is_dir, size, ext, modified}, in this order.
Json file_entry_json(const FileEntry& entry);

// The last name of a path text: trailing "/" and "." ignored; none for "",
// "/", "." and a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path);

// The parent of a path text: "a/b" -> "a", "/a" -> "/", "a" -> ""; none for
// "", "/" and "." alone.
std::optional<std::string> parent_text(std::string_view path);

// `folder` joined with `name` by "/" (no separator after an empty folder or
// one that already ends with "/").
std::string join_path_text(std::string_view folder, std::string_view name);

// The lower-cased extension of a path's last name, without the dot; empty
// when there is none, for ".gitignore"-like names and for invalid UTF-8.
std::string entry_extension(std::string_view path);

// Last modification in whole milliseconds since 1970; 0 before 1970.
std::uint64_t modified_millis(const struct stat& st);

// A FileEntry from metadata with links followed; `st` null when it could not
// be read (a folder test that fails counts as a file of size 0).
FileEntry make_file_entry(std::string name, std::string path_text, std::string_view path_bytes,
                          const struct stat* st);

// A FileEntry for a path, reading its metadata (links followed).
FileEntry file_entry_for(std::string name, std::string_view path_bytes);

}  // namespace zem::workspace
