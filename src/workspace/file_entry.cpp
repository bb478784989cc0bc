/*
 * Turns a path and its stat data into the record sent out as JSON, and takes path texts apart
 * without touching the disk. Both the last-name and the parent lookup rest on one splitter, and
 * the extension is taken from the last name. Only the final function reads the disk; it passes
 * what it found, or null, to the builder that fills the record.
 */
#include "workspace/file_entry.hpp"

#include <vector>

#include "core/utf8.hpp"

namespace zem::workspace {

namespace {

// Names of a path text with "." and empty parts dropped, except a leading
// "." which stands for the current folder.
struct PathParts {
  bool absolute = false;
  bool leading_current = false;
  std::vector<std::string_view> names;
};

// The names are views into `text`, so they are valid only while its bytes live.
PathParts split_path(std::string_view text) {
  PathParts parts;
  parts.absolute = !text.empty() && text.front() == '/';
  std::size_t i = 0;
  bool first = true;
  // `<=` lets a final empty part through, which is then dropped; at the last part j is the size,
  // so i passes it and the loop ends.
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view part = text.substr(i, j - i);
    if (first && !parts.absolute && part == ".") parts.leading_current = true;
    else if (!part.empty() && part != ".") parts.names.push_back(part);
    first = false;
    i = j + 1;
  }
  return parts;
}

}  // namespace

Json file_entry_json(const FileEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["is_dir"] = e.is_dir;
  j["size"] = e.size;
  j["ext"] = e.ext;
  j["modified"] = e.modified;
  return j;
}

std::optional<std::string_view> last_component(std::string_view path) {
  PathParts parts = split_path(path);
  if (parts.names.empty() || parts.names.back() == "..") return std::nullopt;
  return parts.names.back();
}

std::optional<std::string> parent_text(std::string_view path) {
  PathParts parts = split_path(path);
  if (parts.names.empty()) return std::nullopt;
  // "/a/b" gives "/a", "./a" gives "." and "a//b/./c" gives "a/b"; ".." counts as an ordinary name
  // here, so "a/.." gives "a".
  std::string out = parts.absolute ? "/" : parts.leading_current ? "." : "";
  for (std::size_t i = 0; i + 1 < parts.names.size(); ++i) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts.names[i];
  }
  return out;
}

std::string join_path_text(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + name.size() + 1);
  out.append(folder);
  if (!folder.empty() && folder.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string entry_extension(std::string_view path) {
  auto name = last_component(path);
  if (!name) return {};
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name->substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return to_lower_unicode(ext);
}

std::uint64_t modified_millis(const struct stat& st) {
  // Checked before the cast, since a negative second count would wrap to a huge unsigned value.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

FileEntry make_file_entry(std::string name, std::string path_text, std::string_view path_bytes,
                          const struct stat* st) {
  FileEntry e;
  e.name = std::move(name);
  e.path = std::move(path_text);
  e.is_dir = st && S_ISDIR(st->st_mode);
  e.size = st && !e.is_dir ? static_cast<std::uint64_t>(st->st_size) : 0;
  // Taken from the raw bytes: a lossy text would already have its invalid UTF-8 replaced and pass
  // the validity check.
  e.ext = entry_extension(path_bytes);
  e.modified = st ? modified_millis(*st) : 0;
  return e;
}

FileEntry file_entry_for(std::string name, std::string_view path_bytes) {
  struct stat st;
  std::string p(path_bytes);
  // A NUL byte would cut the C string short and stat a different path.
  bool ok = p.find('\0') == std::string::npos && ::stat(p.c_str(), &st) == 0;
  return make_file_entry(std::move(name), utf8_lossy(path_bytes), path_bytes, ok ? &st : nullptr);
}

}  // namespace zem::workspace
