// Depth-first walk of a folder tree in the order the file system lists each
// folder, a folder's entry before its contents. Folder links are followed,
// but no folder (by device and inode) is entered twice, so a cycle of links
// ends. Only one folder is open at a time, so deep trees cannot exhaust
// descriptors or the stack.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

namespace zem::workspace {

struct WalkEntry {
  std::string_view name;      // the entry's own name (bytes)
  const std::string& path;    // the walked folder's text joined with the name
  std::size_t base_length;    // length of the start folder's text plus separator
  int depth;                  // depth of the folder that lists this entry (0 for the start)
  bool is_dir;                // links followed
  bool is_file;               // a regular file, links followed
};

enum class WalkStep { kNext, kDescend, kStop };

struct WalkOptions {
  int max_depth = -1;  // the deepest folder that is listed; -1 for no limit
  // Names that are neither reported nor entered.
  std::function<bool(std::string_view name)> skip;
};

// Calls `visit` for each entry below `start` (given as text, used as is);
// a folder entry is entered only when `visit` answers kDescend. A folder that
// cannot be listed is passed over silently.
void walk_tree(const std::string& start, const WalkOptions& options,
               const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace zem::workspace
