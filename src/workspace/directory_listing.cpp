#include "workspace/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_stream.hpp"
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

namespace {

// A listing kept compact: every name (and, where it differs, its sort key)
// back to back in one text, and a small record per entry. A string and a
// record per field for each of tens of thousands of entries cost more to
// allocate and fault in than reading the folder does.
struct CompactListing {
  struct Item {
    std::uint32_t name_at, name_size;
    std::uint32_t key_at, key_size;
    std::uint32_t order;  // as listed, so entries with equal keys keep it
    bool is_dir;
    std::uint64_t size, modified;
  };

  std::string path;    // as asked, lossily decoded
  std::string prefix;  // the folder's path with a final "/"
  std::string bytes;
  std::vector<Item> items;

  std::string_view name(const Item& i) const { return std::string_view(bytes).substr(i.name_at, i.name_size); }
  std::string_view key(const Item& i) const { return std::string_view(bytes).substr(i.key_at, i.key_size); }
};

bool is_plain_lower_ascii(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  return true;
}

// The entries (folders first, then by lower-cased name) with the metadata
// of FileEntry: links followed, a failed stat giving a file of size 0.
Result<CompactListing> collect_listing(std::string_view path, bool show_hidden) {
  struct stat st;
  if (!stat_text(path, st)) return fail("Path not found: {}", path);
  if (!S_ISDIR(st.st_mode)) return fail("Not a directory: {}", path);
  auto folder = FolderReader::open(std::string(path));
  if (!folder) return Error(folder.message());

  CompactListing l;
  l.path = utf8_lossy(path);
  l.prefix = join_path_text(path, "");
  folder->read_each([&](std::string_view name, unsigned char) {
    if (!show_hidden && name.front() == '.') return;
    struct stat entry_st;
    // The name is the directory entry's own NUL-terminated text.
    const bool ok = ::fstatat(folder->fd(), name.data(), &entry_st, 0) == 0;
    CompactListing::Item item{};
    item.name_at = static_cast<std::uint32_t>(l.bytes.size());
    item.name_size = static_cast<std::uint32_t>(name.size());
    l.bytes.append(name);
    if (is_plain_lower_ascii(name)) {
      item.key_at = item.name_at;
      item.key_size = item.name_size;
    } else {
      std::string key = to_lower_unicode(utf8_lossy(name));
      item.key_at = static_cast<std::uint32_t>(l.bytes.size());
      item.key_size = static_cast<std::uint32_t>(key.size());
      l.bytes.append(key);
    }
    item.order = static_cast<std::uint32_t>(l.items.size());
    item.is_dir = ok && S_ISDIR(entry_st.st_mode);
    item.size = ok && !item.is_dir ? static_cast<std::uint64_t>(entry_st.st_size) : 0;
    item.modified = ok ? modified_millis(entry_st) : 0;
    l.items.push_back(item);
  });
  std::sort(l.items.begin(), l.items.end(), [&](const auto& a, const auto& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (int c = l.key(a).compare(l.key(b)); c != 0) return c < 0;
    return a.order < b.order;
  });
  return l;
}

// read_dir's value written block by block: {entries: [FileEntry...], path}.
class ListingStream final : public JsonStream {
 public:
  explicit ListingStream(CompactListing listing) : l_(std::move(listing)) {}

  std::size_t size_hint() const override {
    return l_.items.size() * (96 + 2 * l_.prefix.size()) + 2 * l_.bytes.size() + l_.path.size() + 32;
  }

  Status write_to(const JsonSink& sink) override {
    JsonBlockBuffer out(sink);
    JsonWriter w(out.text());
    // The folder's part of every path, escaped once.
    std::string path_head = "\"";
    append_json_escaped(path_head, l_.prefix);
    std::string path_text;
    w.begin_object().key("entries").begin_array();
    for (const auto& item : l_.items) {
      const std::string_view name = l_.name(item);
      path_text = path_head;
      append_json_escaped(path_text, name);
      path_text += '"';
      w.begin_object();
      w.key("name").string(name);
      w.key("path").raw(path_text);
      w.key("is_dir").boolean(item.is_dir);
      w.key("size").number(item.size);
      w.key("ext").string(entry_extension(name));
      w.key("modified").number(item.modified);
      w.end_object();
      if (!out.flush_if_full()) return fail(kJsonSinkClosed);
    }
    w.end_array().key("path").string(l_.path).end_object();
    if (!out.flush()) return fail(kJsonSinkClosed);
    return {};
  }

 private:
  CompactListing l_;
};

}  // namespace

Result<Json> read_dir(std::string_view path, bool show_hidden) {
  CompactListing l = ZEM_TRY(collect_listing(path, show_hidden));
  Json entries = Json::array();
  entries.get_ref<Json::array_t&>().reserve(l.items.size());
  for (const auto& item : l.items) {
    const std::string_view name = l.name(item);
    FileEntry e;
    e.name = utf8_lossy(name);
    e.path = utf8_lossy(l.prefix + std::string(name));
    e.is_dir = item.is_dir;
    e.size = item.size;
    e.ext = entry_extension(name);
    e.modified = item.modified;
    entries.push_back(file_entry_json(e));
  }
  Json out = Json::object();
  // Room for both members first: growing the members' vector would copy
  // the entries (a member's key is const, so the pair cannot be moved).
  static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>()).reserve(2);
  out["entries"] = std::move(entries);
  out["path"] = std::move(l.path);
  return out;
}

Result<ipc::JsonAnswer> read_dir_answer(std::string_view path, bool show_hidden) {
  CompactListing l = ZEM_TRY(collect_listing(path, show_hidden));
  return ipc::JsonAnswer{{}, std::make_shared<ListingStream>(std::move(l))};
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
