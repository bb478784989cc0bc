#include "workspace/tree_walk.hpp"

#include <set>
#include <utility>
#include <vector>

#include "workspace/file_entry.hpp"
#include "workspace/folder_reader.hpp"

namespace zem::workspace {

namespace {

struct Frame {
  std::string folder;
  int depth;
  std::vector<FolderEntry> entries;
  std::size_t next = 0;
};

using FolderId = std::pair<dev_t, ino_t>;

// Lists a folder unless it was entered before.
bool list_folder(const std::string& folder, std::set<FolderId>& visited,
                 std::vector<FolderEntry>& entries) {
  auto reader = FolderReader::open(folder);
  if (!reader) return false;
  struct stat st;
  if (::fstat(reader->fd(), &st) != 0) return false;
  if (!visited.insert({st.st_dev, st.st_ino}).second) return false;
  entries = reader->read_all();
  return true;
}

}  // namespace

void walk_tree(const std::string& start, const WalkOptions& options,
               const std::function<WalkStep(const WalkEntry&)>& visit) {
  std::set<FolderId> visited;
  std::vector<Frame> stack;
  const std::size_t base_length = join_path_text(start, "").size();
  {
    Frame root{start, 0, {}};
    if (!list_folder(start, visited, root.entries)) return;
    stack.push_back(std::move(root));
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const FolderEntry& item = top.entries[top.next++];
    if (options.skip && options.skip(item.name)) continue;
    std::string path = join_path_text(top.folder, item.name);
    bool is_dir = item.type == DT_DIR;
    bool is_file = item.type == DT_REG;
    if (item.type == DT_LNK || item.type == DT_UNKNOWN) {
      struct stat st;
      if (::stat(path.c_str(), &st) == 0) {
        is_dir = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
      }
    }
    const int depth = top.depth;
    WalkStep step = visit(WalkEntry{item.name, path, base_length, depth, is_dir, is_file});
    if (step == WalkStep::kStop) return;
    if (step != WalkStep::kDescend || !is_dir) continue;
    if (options.max_depth >= 0 && depth + 1 > options.max_depth) continue;
    Frame child{std::move(path), depth + 1, {}};
    if (list_folder(child.folder, visited, child.entries)) stack.push_back(std::move(child));
  }
}

}  // namespace zem::workspace
