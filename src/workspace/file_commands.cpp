#include "workspace/file_commands.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/aligned_bytes.hpp"
#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/json_stream.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "guard/workspace_guard.hpp"
#include "workspace/file_entry.hpp"
#include "workspace/folder_reader.hpp"

namespace zem::workspace {

namespace fs = std::filesystem;

namespace {

constexpr char kNotRegularFile[] = "Not a regular file";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A text that can only name a folder: it ends in "/", "." or "..".
bool names_folder(std::string_view text) {
  if (text.empty()) return false;
  if (text.back() == '/') return true;
  std::size_t slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  return last == "." || last == "..";
}

// The caller's own workspace root, when it names one: the path must resolve
// inside it, or be absolute without any "..". Gives the path to read.
Result<std::string> checked_read_path(std::string_view path,
                                      const std::optional<std::string>& workspace_root) {
  if (!workspace_root || trim_unicode(*workspace_root).empty()) return std::string(path);
  fs::path root = ZEM_TRY(guard::resolve_guarded_path(*workspace_root));
  fs::path resolved = ZEM_TRY(guard::resolve_guarded_path(path));
  if (guard::path_lies_under(resolved, root) ||
      (guard::is_absolute_path_text(path) && path.find("..") == std::string_view::npos))
    return resolved.native();
  return fail("Access denied: {} is outside workspace", path);
}

// A zero-filled buffer of `size` bytes. Large buffers are faulted in with
// one call first, which costs far less than taking their pages one by one.
std::string make_buffer(std::size_t size) {
  std::string buffer;
  buffer.reserve(size);
  constexpr std::size_t kPage = 4096;
  if (size >= (1u << 20)) {
    auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + kPage - 1) & ~(kPage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(buffer.data()) + size) & ~(kPage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
  buffer.resize(size);
  return buffer;
}

constexpr char kTooLargeToRead[] = "File too large to read (max 50 MB)";

struct OpenedFile {
  UniqueFd fd;
  struct stat st;
};

// Opens a regular file within the cap for reading.
Result<OpenedFile> open_capped(const std::string& path) {
  if (has_nul(path)) return fail("Read error: {}", os_error_text(EINVAL));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail("Read error: {}", last_os_error_text());
  if (static_cast<std::uint64_t>(st.st_size) > kFileSizeCap) return fail(kTooLargeToRead);
  if (S_ISDIR(st.st_mode)) return fail("Read error: {}", os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("Read error: {}", kNotRegularFile);

  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return fail("Read error: {}", last_os_error_text());
  if (::fstat(fd.get(), &st) != 0) return fail("Read error: {}", last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail("Read error: {}", kNotRegularFile);
  return OpenedFile{std::move(fd), st};
}

// Reads a regular file whole, never more than the cap plus one byte, so a
// device, a pipe or an endless file cannot hang the command or fill memory.
Result<std::string> read_capped(const std::string& path) {
  auto [fd, st] = ZEM_TRY(open_capped(path));

  // Files that report no size (/proc, /sys) are read in growing steps.
  const std::size_t limit = kFileSizeCap + 1;
  std::size_t want = std::min<std::size_t>(
      limit, st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024);
  std::string data = make_buffer(want);
  std::size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (data.size() >= limit) break;
      data.resize(std::min(limit, data.size() * 2));
    }
    ssize_t n = ::read(fd.get(), data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Read error: {}", last_os_error_text());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kFileSizeCap) return fail(kTooLargeToRead);
  data.resize(have);
  return data;
}

// A file's text as a JSON string, read twice block by block through one
// small buffer: first to check that it is UTF-8 within the cap, then, as the
// answer goes out, to write it. A file that changes in between is written
// as it reads then, invalid bytes replaced, never past the length checked.
// Its escaped length is measured only when asked for (a host that collects
// the whole text first), with one more reading.
class FileTextStream final : public JsonStream {
 public:
  static constexpr std::size_t kBlock = 128u << 10;

  explicit FileTextStream(UniqueFd fd) : fd_(std::move(fd)), block_(aligned_bytes(kBlock)) {}

  Status check() {
    Utf8JsonMeasure valid(false);
    std::uint64_t total = 0;
    for (;;) {
      auto n = ZEM_TRY(read_block(total, kBlock));
      if (n == 0) break;
      total += n;
      if (total > kFileSizeCap) return fail(kTooLargeToRead);
      if (!valid.add({block_.get(), n})) return fail(kNotUtf8);
    }
    if (!valid.finish()) return fail(kNotUtf8);
    size_ = total;
    return {};
  }

  std::size_t size_hint() const override {
    if (quoted_length_ == 0) {
      Utf8JsonMeasure measure;
      for (std::uint64_t offset = 0; offset < size_;) {
        auto n = read_block(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - offset)));
        if (!n || *n == 0) break;
        offset += *n;
        measure.add({block_.get(), *n});
      }
      measure.finish();
      quoted_length_ = measure.quoted_length();
    }
    return quoted_length_;
  }

  Status write_to(const JsonSink& sink) override {
    JsonStringPieces text(sink);
    bool ok = text.begin();
    for (std::uint64_t offset = 0; ok && offset < size_;) {
      auto n = ZEM_TRY(read_block(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - offset))));
      if (n == 0) break;
      offset += n;
      ok = text.add({block_.get(), n});
    }
    if (!ok || !text.finish()) return fail(kJsonSinkClosed);
    return {};
  }

 private:
  static constexpr char kNotUtf8[] = "Read error: stream did not contain valid UTF-8";

  Result<std::size_t> read_block(std::uint64_t offset, std::size_t want) const {
    for (;;) {
      ssize_t n = ::pread(fd_.get(), block_.get(), want, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail("Read error: {}", last_os_error_text());
    }
  }

  UniqueFd fd_;
  AlignedBytes block_;
  std::uint64_t size_ = 0;
  mutable std::size_t quoted_length_ = 0;
};

// Writes beside the checked target and renames over it, so a failed write
// leaves the old content; the target keeps its mode.
Status write_checked(std::string_view path, std::string_view bytes, const fs::path& resolved) {
  if (names_folder(path)) return fail("Write error: {}", os_error_text(EISDIR));
  guard::ParentFolder parent = ZEM_TRY(guard::open_parent_no_follow(resolved, true));
  struct stat st;
  if (::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode))
    return fail("Write error: {}", os_error_text(EISDIR));
  Status written = write_file_atomic_at(parent.fd.get(), parent.name, bytes);
  if (!written) return fail("Write error: {}", written.message());
  return {};
}

// The entries of an open folder (a second descriptor, closed at once).
Result<std::vector<FolderEntry>> list_open_folder(int fd) {
  auto reader = FolderReader::open_at_no_follow(fd, ".");
  if (!reader) return Error(reader.message());
  return reader->read_all();
}

// Removes a folder and everything in it; links inside are removed, never
// followed. Stops at the first failure.
//
// Only the folder being emptied is open: the walk goes down by name and back
// up through "..", so a tree of any depth needs neither one descriptor nor
// one stack frame per level. Each step up must land on the folder it came
// from; a folder moved away meanwhile ends the removal with EBUSY instead of
// letting it go on somewhere else.
Status remove_tree_at(int parent_fd, const std::string& name) {
  struct Level {
    dev_t dev;
    ino_t ino;
    std::string name;  // in the folder above
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
  };
  auto enter = [](int dir, const std::string& child, std::vector<Level>& levels) -> Result<UniqueFd> {
    UniqueFd fd(::openat(dir, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return Error(last_os_error_text());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Error(last_os_error_text());
    levels.push_back(Level{st.st_dev, st.st_ino, child, ZEM_TRY(list_open_folder(fd.get()))});
    return fd;
  };
  std::vector<Level> levels;
  UniqueFd current = ZEM_TRY(enter(parent_fd, name, levels));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.entries.size()) {
      const FolderEntry& item = level.entries[level.next++];
      bool is_dir = item.type == DT_DIR;
      if (item.type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::fstatat(current.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
      }
      if (is_dir) {
        std::string child = item.name;
        current = ZEM_TRY(enter(current.get(), child, levels));
      } else if (::unlinkat(current.get(), item.name.c_str(), 0) != 0) {
        return Error(last_os_error_text());
      }
      continue;
    }
    const std::string emptied = std::move(level.name);
    levels.pop_back();
    if (levels.empty()) {
      current.reset();
      if (::unlinkat(parent_fd, emptied.c_str(), AT_REMOVEDIR) != 0)
        return Error(last_os_error_text());
      break;
    }
    UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!up || ::fstat(up.get(), &st) != 0) return Error(last_os_error_text());
    if (st.st_dev != levels.back().dev || st.st_ino != levels.back().ino)
      return Error(os_error_text(EBUSY));
    current = std::move(up);
    if (::unlinkat(current.get(), emptied.c_str(), AT_REMOVEDIR) != 0)
      return Error(last_os_error_text());
  }
  return {};
}

}  // namespace

Result<std::string> read_file(std::string_view path,
                              const std::optional<std::string>& workspace_root) {
  std::string target = ZEM_TRY(checked_read_path(path, workspace_root));
  std::string text = ZEM_TRY(read_capped(target));
  if (!is_valid_utf8(text)) return fail("Read error: stream did not contain valid UTF-8");
  return text;
}

Result<ipc::JsonAnswer> read_file_answer(std::string_view path,
                                    const std::optional<std::string>& workspace_root) {
  std::string target = ZEM_TRY(checked_read_path(path, workspace_root));
  OpenedFile opened = ZEM_TRY(open_capped(target));
  // Files that report no size (/proc, /sys) may not read the same twice.
  if (opened.st.st_size == 0) return ipc::JsonAnswer{json_quote(ZEM_TRY(read_file(path, workspace_root))), nullptr};
  auto stream = std::make_shared<FileTextStream>(std::move(opened.fd));
  ZEM_CHECK(stream->check());
  return ipc::JsonAnswer{{}, std::move(stream)};
}

Result<std::string> read_file_base64(std::string_view path,
                                     const std::optional<std::string>& workspace_root) {
  std::string target = ZEM_TRY(checked_read_path(path, workspace_root));
  return base64_encode(ZEM_TRY(read_capped(target)));
}

Status write_file(const guard::ActiveWorkspaceState& state, std::string_view path,
                  std::string_view content) {
  fs::path resolved = ZEM_TRY(guard::guard_workspace_path(state, path, "write file"));
  if (content.size() > kFileSizeCap) return fail("Content too large to write (max 50 MB)");
  return write_checked(path, content, resolved);
}

Status write_file_base64(const guard::ActiveWorkspaceState& state, std::string_view path,
                         std::string_view data) {
  fs::path resolved = ZEM_TRY(guard::guard_workspace_path(state, path, "write binary file"));
  auto bytes = base64_decode(data);
  if (!bytes) return fail("Base64 decode error: {}", bytes.message());
  if (bytes->size() > kFileSizeCap) return fail("Content too large to write (max 50 MB)");
  return write_checked(path, *bytes, resolved);
}

Status create_file(const guard::ActiveWorkspaceState& state, std::string_view path) {
  fs::path resolved = ZEM_TRY(guard::guard_workspace_path(state, path, "create file"));
  guard::ParentFolder parent = ZEM_TRY(guard::open_parent_no_follow(resolved, true));
  // An existing entry is kept as it is, content included.
  struct stat st;
  if (::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return {};
  if (names_folder(path)) return Error(os_error_text(EISDIR));
  UniqueFd fd(::openat(parent.fd.get(), parent.name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd && errno != EEXIST) return Error(last_os_error_text());
  return {};
}

Status create_dir(const guard::ActiveWorkspaceState& state, std::string_view path) {
  fs::path resolved = ZEM_TRY(guard::guard_workspace_path(state, path, "create folder"));
  return guard::create_directories_no_follow(resolved);
}

Status rename_path(const guard::ActiveWorkspaceState& state, std::string_view from, std::string_view to) {
  fs::path source = ZEM_TRY(guard::guard_workspace_entry(state, from, "rename path"));
  fs::path target = ZEM_TRY(guard::guard_workspace_entry(state, to, "rename path"));
  guard::ParentFolder source_parent = ZEM_TRY(guard::open_parent_no_follow(source, false));
  guard::ParentFolder target_parent = ZEM_TRY(guard::open_parent_no_follow(target, false));
  if (names_folder(from) || names_folder(to)) {
    struct stat st;
    if (::fstatat(source_parent.fd.get(), source_parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
      return Error(os_error_text(ENOTDIR));
  }
  if (::renameat(source_parent.fd.get(), source_parent.name.c_str(), target_parent.fd.get(),
                 target_parent.name.c_str()) != 0)
    return Error(last_os_error_text());
  return {};
}

Status delete_path(const guard::ActiveWorkspaceState& state, std::string_view path) {
  fs::path entry = ZEM_TRY(guard::guard_workspace_entry(state, path, "delete path"));
  guard::ParentFolder parent = ZEM_TRY(guard::open_parent_no_follow(entry, false));
  struct stat st;
  if (::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Error(last_os_error_text());
  // A link is removed itself, whatever it points to.
  if (S_ISDIR(st.st_mode)) return remove_tree_at(parent.fd.get(), parent.name);
  if (names_folder(path) && !S_ISLNK(st.st_mode)) return Error(os_error_text(ENOTDIR));
  if (::unlinkat(parent.fd.get(), parent.name.c_str(), 0) != 0) return Error(last_os_error_text());
  return {};
}

Result<Json> get_metadata(std::string_view path) {
  struct stat st;
  if (has_nul(path) || ::stat(std::string(path).c_str(), &st) != 0)
    return fail("Not found: {}", path);
  std::string name(last_component(path).value_or(std::string_view()));
  return file_entry_json(
      make_file_entry(utf8_lossy(name), utf8_lossy(path), path, &st));
}

}  // namespace zem::workspace
