// Keeps the layering true as the code grows. The build writes the table of
// what each folder may use (layers.txt, from each folder's CMakeLists.txt);
// this test reads every source file of src/, tools/ and bench/ and refuses:
//   - a file in a folder the table does not list (deny by default);
//   - an include of our own headers from a folder that is neither its own
//     nor one of its direct dependencies;
//   - the window toolkit, X11 or GLib outside the platform backends (the
//     folders below src/platform/) and the desktop program's wiring;
//   - a cycle between folders.
// The checker is tried on scratch trees first, so a rule that stopped biting
// fails here rather than passing quietly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/test_env.hpp"

namespace include_rules_test {
namespace {

namespace fs = std::filesystem;

// folder (relative to the checkout) -> the folders it may include.
using LayerTable = std::map<std::string, std::set<std::string>>;

LayerTable parse_layer_table(const std::string& text) {
  LayerTable table;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto& deps = table[line.substr(0, colon)];
    std::istringstream words(line.substr(colon + 1));
    std::string w;
    while (words >> w) deps.insert("src/" + w);
  }
  return table;
}

bool is_toolkit(const std::string& header) {
  for (const char* p : {"gtk/", "gdk/", "webkit", "X11/", "glib", "gio/", "libayatana", "JavaScriptCore/", "libsoup/"})
    if (header.rfind(p, 0) == 0) return true;
  return false;
}

// The folders that may see the window toolkit: the platform backends (the
// interfaces in src/platform itself stay toolkit-free), the desktop
// program's wiring and the start-up benchmark's toolkit peer.
bool may_see_toolkit(const std::string& folder) {
  if (folder.rfind("src/platform/", 0) == 0) return true;
  return folder == "src/app/desktop" || folder == "bench/desktop_startup";
}

// The header of an #include line ("" for other lines); `open` gets < or ".
std::string included_header(const std::string& line, char& open) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return "";
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
  i = line.find_first_of("<\"", i + 7);
  if (i == std::string::npos) return "";
  open = line[i];
  std::size_t end = line.find(open == '<' ? '>' : '"', i + 1);
  if (end == std::string::npos) return "";
  return line.substr(i + 1, end - i - 1);
}

// The table's folder that holds `path` (relative to the checkout): the
// longest listed prefix, or "" when none holds it.
std::string owning_folder(const LayerTable& table, const std::string& path) {
  std::string best;
  for (const auto& [folder, deps] : table)
    if (path.rfind(folder + "/", 0) == 0 && folder.size() > best.size()) best = folder;
  return best;
}

std::vector<std::string> find_cycles(const LayerTable& table) {
  std::vector<std::string> cycles;
  std::map<std::string, int> mark;  // 0 new, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& f) {
    mark[f] = 1;
    path.push_back(f);
    auto it = table.find(f);
    if (it != table.end())
      for (const auto& d : it->second) {
        if (mark[d] == 1) {
          std::string c;
          for (auto p = std::find(path.begin(), path.end(), d); p != path.end(); ++p) c += *p + " -> ";
          cycles.push_back(c + d);
        } else if (mark[d] == 0) {
          visit(d);
        }
      }
    path.pop_back();
    mark[f] = 2;
  };
  for (const auto& [folder, deps] : table)
    if (mark[folder] == 0) visit(folder);
  return cycles;
}

// Every violation in the tree at `root` for the folders `scanned` (relative
// to root), one line each.
std::vector<std::string> check_layers(const fs::path& root, const LayerTable& table,
                                      const std::vector<std::string>& scanned) {
  std::vector<std::string> out = find_cycles(table);
  for (auto& c : out) c = "cycle: " + c;
  for (const auto& top : scanned) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      const auto ext = entry.path().extension();
      if (ext != ".hpp" && ext != ".cpp" && ext != ".h" && ext != ".def") continue;
      const std::string rel = fs::relative(entry.path(), root).string();
      const std::string folder = owning_folder(table, rel);
      if (folder.empty()) {
        out.push_back(rel + ": its folder has no layering rules");
        continue;
      }
      const auto& deps = table.at(folder);
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        char open = 0;
        const std::string header = included_header(line, open);
        if (header.empty()) continue;
        const std::string where = rel + ":" + std::to_string(n) + " includes " + header;
        if (open == '<') {
          if (is_toolkit(header) && !may_see_toolkit(folder)) out.push_back(where + " (window toolkit)");
          continue;
        }
        // Our own headers are named from src/; anything else is a file
        // beside the includer (a benchmark's own helper).
        if (!fs::exists(root / "src" / header)) {
          if (!fs::exists(entry.path().parent_path() / header)) out.push_back(where + " (no such header)");
          continue;
        }
        const std::string target = owning_folder(table, "src/" + header);
        if (target == folder || deps.count(target)) continue;
        out.push_back(where + (target.empty() ? " (from a folder with no rules)" : " (" + target + " is not a dependency of " + folder + ")"));
      }
    }
  }
  return out;
}

// A scratch checkout: files by path, and the table.
struct Scratch {
  zem::test::TempDir dir;
  void file(const std::string& rel, const std::string& text) {
    fs::create_directories((dir.path() / rel).parent_path());
    std::ofstream(dir.path() / rel) << text;
  }
};

TEST(IncludeRules, TheCheckerBitesOnScratchTrees) {
  const LayerTable table = parse_layer_table(
      "src/core: \nsrc/ipc: core\nsrc/tools: core ipc\nsrc/workspace: core ipc\n"
      "src/platform: core\nsrc/platform/linux: core\nsrc/platform/x11: core\nbench: core tools\n");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* expected;  // a part of the only violation
  };
  const Case cases[] = {
      {"clean tree", {{"src/tools/a.cpp", "#include \"core/x.hpp\"\n#include \"tools/a.hpp\"\n"}}, nullptr},
      {"upward", {{"src/core/x.cpp", "#include \"ipc/y.hpp\"\n"}}, "src/ipc is not a dependency of src/core"},
      {"sideways", {{"src/tools/a.cpp", "  #  include \"workspace/w.hpp\"\n"}},
       "src/workspace is not a dependency of src/tools"},
      {"transitive only", {{"bench/b.cpp", "#include \"ipc/y.hpp\"\n"}}, "src/ipc is not a dependency of bench"},
      {"a folder without rules", {{"src/newthing/n.cpp", "#include \"core/x.hpp\"\n"}}, "has no layering rules"},
      {"toolkit in a feature", {{"src/tools/a.cpp", "#include <gtk/gtk.h>\n"}}, "window toolkit"},
      {"toolkit in a platform interface", {{"src/platform/p.hpp", "#include <X11/Xlib.h>\n"}}, "window toolkit"},
      {"toolkit in a platform backend", {{"src/platform/x11/c.cpp", "#include <X11/Xlib.h>\n"}}, nullptr},
      {"a backend seen by a feature", {{"src/tools/a.cpp", "#include \"platform/linux/host.hpp\"\n"}},
       "src/platform/linux is not a dependency of src/tools"},
  };
  for (const auto& c : cases) {
    Scratch s;
    for (const char* h : {"src/core/x.hpp", "src/ipc/y.hpp", "src/tools/a.hpp", "src/workspace/w.hpp",
                          "src/platform/linux/host.hpp"})
      s.file(h, "");
    for (const auto& [rel, text] : c.files) s.file(rel, text);
    const auto found = check_layers(s.dir.path(), table, {"src", "bench"});
    if (!c.expected) {
      EXPECT_TRUE(found.empty()) << c.name << ": " << (found.empty() ? "" : found[0]);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_NE(found[0].find(c.expected), std::string::npos) << c.name << ": " << found[0];
  }

  const auto cycles = find_cycles(parse_layer_table("src/a: b\nsrc/b: c\nsrc/c: a\nsrc/d: a\n"));
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0], "src/a -> src/b -> src/c -> src/a");
}

TEST(IncludeRules, EveryFolderIncludesOnlyWhatItDeclares) {
  std::ifstream in(zem::test::build_dir() / "layers.txt");
  ASSERT_TRUE(in) << "the build writes layers.txt";
  std::stringstream text;
  text << in.rdbuf();
  const LayerTable table = parse_layer_table(text.str());
  ASSERT_GE(table.size(), 20u);
  const auto found = check_layers(zem::test::source_dir(), table, {"src", "tools", "bench"});
  std::string all;
  for (const auto& v : found) all += v + "\n";
  EXPECT_TRUE(found.empty()) << all;
}

}  // namespace
}  // namespace include_rules_test
