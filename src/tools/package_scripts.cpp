/*
 * Reads the package.json of a folder that the workspace guard accepts and answers its
 * string-valued scripts as a sorted array. The guard runs before any file access; then the text is
 * read under a size cap, checked for encoding and parsed. A manifest that stat cannot reach gives
 * an empty array, while an unreadable or malformed one is an error.
 */
#include "tools/package_scripts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "tools/name_value_order.hpp"
#include "guard/workspace_guard.hpp"

namespace zem::tools {

namespace {

// A package.json larger than this is not a project manifest.
constexpr off_t kMaxManifestBytes = 50 << 20;

Result<std::string> read_text_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
  // Opening a directory read-only succeeds, so it is turned away here.
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (st.st_size > kMaxManifestBytes) return fail(os_error_text(EFBIG));
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // The size from fstat is only a first check: the file can grow while it is read, and some
    // files report 0, so the bytes actually read are counted too.
    if (text.size() > static_cast<std::size_t>(kMaxManifestBytes)) return fail(os_error_text(EFBIG));
  }
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Result<Json> package_scripts(const guard::ActiveWorkspaceState& state, const std::string& root) {
  ZEM_TRY(guard::guard_workspace_path(state, root, "read package scripts"));
  std::string path = root;
  // "/w" and "/w/" both give "/w/package.json".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += "package.json";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Json::array();
  auto text = ZEM_TRY(read_text_file(path));
  // The JSON reader would skip a byte-order mark; a manifest must not have one.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    return fail("package.json parse error: syntax error at line 1, column 1: a byte-order mark is not JSON");
  auto parsed = parse_json(text);
  if (!parsed) return fail("package.json parse error: {}", parsed.message());
  std::vector<NameValuePair> pairs;
  // Valid JSON of another shape, such as an array, yields no scripts rather than an error; an
  // entry like "x": 5 is skipped.
  if (parsed->is_object()) {
    auto scripts = parsed->find("scripts");
    if (scripts != parsed->end() && scripts->is_object())
      for (auto it = scripts->begin(); it != scripts->end(); ++it)
        if (it->is_string()) pairs.emplace_back(it.key(), it->get<std::string>());
  }
  sort_name_value_pairs(pairs);
  Json out = Json::array();
  for (auto& [name, command] : pairs) {
    Json entry = Json::object();
    entry["name"] = name;
    entry["command"] = command;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zem::tools
