// Keeps the layering true as the code grows: core depends on nothing of ours
// above it, features never reach the Linux backends, and only the desktop
// host sees the window toolkit and X11.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

struct Rule {
  std::string folder;                  // under src/
  std::vector<std::string> may_include;  // prefixes of our own includes
};

bool is_toolkit(const std::string& header) {
  for (const char* p : {"gtk/", "gdk/", "webkit", "X11/", "glib", "gio/", "libayatana", "JavaScriptCore/"})
    if (header.rfind(p, 0) == 0) return true;
  return false;
}

// The header of an #include line ("" for other lines); `open` gets < or ".
std::string included_header(const std::string& line, std::string& open) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return "";
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
  i = line.find_first_of("<\"", i + 7);
  if (i == std::string::npos) return "";
  open = line.substr(i, 1);
  std::size_t end = line.find(open == "<" ? '>' : '"', i + 1);
  if (end == std::string::npos) return "";
  return line.substr(i + 1, end - i - 1);
}

TEST(IncludeRules, LayersPointOneWay) {
  const fs::path src = fs::path(ZEM_SOURCE_DIR) / "src";
  const std::vector<std::string> features = {"tools/", "workspace/", "agents/", "companion/",
                                             "desktop/", "local_ai/", "media/", "publishing/",
                                             "bridge/"};
  std::vector<Rule> rules = {
      {"core", {"core/"}},
      {"ipc", {"core/", "ipc/"}},
      {"context", {"core/", "ipc/", "context/"}},
  };
  for (const auto& f : features) {
    Rule r{f.substr(0, f.size() - 1), {"core/", "ipc/", "context/", "platform/"}};
    r.may_include.insert(r.may_include.end(), features.begin(), features.end());
    rules.push_back(r);
  }
  std::vector<std::string> violations;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".hpp" && ext != ".cpp" && ext != ".h") continue;
    const std::string rel = fs::relative(entry.path(), src).string();
    const bool in_backend = rel.rfind("platform/linux/", 0) == 0;
    const Rule* rule = nullptr;
    for (const auto& r : rules)
      if (rel.rfind(r.folder + "/", 0) == 0) rule = &r;
    const bool platform_interface = !in_backend && rel.rfind("platform/", 0) == 0;
    std::ifstream in(entry.path());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      std::string open;
      const std::string header = included_header(line, open);
      if (header.empty()) continue;
      const std::string where = rel + ":" + std::to_string(n) + " includes " + header;
      if (open == "<") {
        if (is_toolkit(header) && !in_backend) violations.push_back(where);
        continue;
      }
      if (header.rfind("platform/linux/", 0) == 0 && !in_backend && rel != "shell/main.cpp")
        violations.push_back(where);
      if (platform_interface && header.rfind("core/", 0) != 0 && header.rfind("ipc/", 0) != 0 &&
          header.rfind("platform/", 0) != 0)
        violations.push_back(where);
      if (!rule) continue;
      bool allowed = false;
      for (const auto& p : rule->may_include)
        if (header.rfind(p, 0) == 0) allowed = true;
      if (!allowed) violations.push_back(where);
    }
  }
  EXPECT_TRUE(violations.empty()) << [&] {
    std::string all;
    for (const auto& v : violations) all += v + "\n";
    return all;
  }();
}

}  // namespace
