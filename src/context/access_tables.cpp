/*
 * Decides whether a window may run a built-in operation and, for the scoped shell ones, which
 * program it may start. build_tables fills the grants and the two shell scopes once, on the first
 * call of access_tables, and callers then share that one constant table. check_access compares the
 * window label with the granted patterns through glob_match and may hand back a scope number,
 * which is what scoped_program needs to turn a requested name into a program. Whatever has no
 * matching entry is refused. shell_open_allowed tests an address by itself and uses no table.
 */
#include "context/access_tables.hpp"

#include <re2/re2.h>

namespace zem::context {

namespace {

// The main window and the further main windows the user opens
// ("zemora-" and a time; the host creates no other label of that form).
const std::vector<std::string> kMain = {"main", "zemora-*"};
const std::vector<std::string> kPanels = {"elvy-companion-popup", "elvy-screen-guide",
                                          "elvy-taskbar", "elvy-timer", "visual-*"};
const std::vector<std::string> kEyes = {"elvy-eyes-pinned"};
// The popup on its own, because it is the one panel that may open the file dialog.
const std::vector<std::string> kPopupPicker = {"elvy-companion-popup"};

// Adds one Grant per group under each key, so "shell" with "execute" becomes
// "plugin:shell|execute". A further call for the same operation appends to its list instead of
// replacing it. The patterns are copied into the grant.
void grant(AccessTables& t, std::string_view plugin, std::initializer_list<const char*> ops,
           std::initializer_list<const std::vector<std::string>*> groups,
           std::optional<int> scope = std::nullopt) {
  for (const char* op : ops) {
    auto& list = t.grants["plugin:" + std::string(plugin) + "|" + op];
    for (const auto* g : groups) list.push_back(Grant{*g, scope});
  }
}

AccessTables build_tables() {
  AccessTables t;
  // The braces make a std::initializer_list whose backing array lives as long as `all`, so it can
  // be passed to grant repeatedly.
  const auto all = {&kMain, &kPanels, &kEyes};
  grant(t, "app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
         "supports_multiple_windows", "version", "framework_version"},
        all);
  grant(t, "event", {"emit", "emit_to", "listen", "unlisten"}, all);
  grant(t, "image", {"from_bytes", "from_path", "new", "rgba", "size"}, all);
  grant(t, "menu",
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
         "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
         "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
         "set_checked", "set_enabled", "set_icon", "set_text", "text"},
        all);
  grant(t, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
         "resolve_directory"},
        all);
  grant(t, "resources", {"close"}, all);
  grant(t, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        all);
  grant(t, "webview",
        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, all);
  // A main window opens further main windows (the host admits only their
  // labels from it); the companion's panels open theirs.
  grant(t, "webview", {"create_webview_window"}, {&kMain, &kPanels});
  grant(t, "window",
        {"activity_name", "available_monitors", "current_monitor", "cursor_position",
         "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
         "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
         "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
         "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
         "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
        all);
  // The pinned eyes window is left out here, and the panels drop out of the next group too.
  grant(t, "window", {"minimize"}, {&kMain, &kPanels});
  grant(t, "window",
        {"close", "maximize", "start_dragging", "start_resize_dragging", "toggle_maximize",
         "unmaximize"},
        {&kMain});
  // ask, confirm and message each grant the message operation.
  grant(t, "dialog", {"message"}, {&kMain, &kMain, &kMain});
  grant(t, "dialog", {"open"}, {&kMain, &kPopupPicker});
  grant(t, "dialog", {"save"}, {&kMain});
  // The last argument must agree with the keys of t.scopes filled below: execute looks its
  // programs up in scope 1, spawn in scope 2. The shell operations granted without a number are
  // admitted with an empty scope.
  grant(t, "shell", {"execute"}, {&kMain}, 1);
  grant(t, "shell", {"spawn"}, {&kMain}, 2);
  grant(t, "shell", {"kill", "stdin_write", "open"}, {&kMain});
  // The terminal panel's pseudo-terminal follows the panel's size.
  grant(t, "shell", {"resize"}, {&kMain});
  // The host's own question before a page may reach another address.
  grant(t, "policy", {"allow_origin", "origins"}, {&kMain});
  // Generated pages shown by the main window's panels.
  grant(t, "preview", {"register", "unregister"}, {&kMain});
  // Desktop notifications of the main window's notification store.
  grant(t, "notification", {"is_permission_granted", "notify", "request_permission"}, {&kMain});
  grant(t, "store",
        {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
         "reload", "reset", "save", "set", "values"},
        {&kMain});

  // Each pair is the name a page asks for and the program started; `args` is omitted and keeps its
  // default of true.
  const std::vector<ScopedProgram> run = {
      {"run-pwsh", "pwsh"},  {"run-powershell", "powershell.exe"}, {"run-cmd", "cmd.exe"},
      {"run-bash", "bash"},  {"run-zsh", "zsh"},                   {"run-sh", "sh"},
      {"run-node", "node"},
  };
  const std::vector<ScopedProgram> tools = {
      {"run-npm", "npm"},     {"run-npx", "npx"},       {"run-git", "git"},
      {"run-cargo", "cargo"}, {"run-python", "python"}, {"run-py", "py"},
  };
  auto& s1 = t.scopes[1];
  s1 = run;
  // These short names can start another file than their "run-" twins: "npm" gives npm.cmd, while
  // "run-npm" gives npm.
  s1.push_back({"npm", "npm.cmd"});
  s1.push_back({"node", "node.exe"});
  s1.insert(s1.end(), tools.begin(), tools.end());
  auto& s2 = t.scopes[2];
  // Spawn knows two names more than execute, "cmd" and "powershell". Names must stay unique within
  // a scope, since scoped_program returns the first match.
  s2 = {{"cmd", "cmd"}, {"powershell", "powershell"}, {"npm", "npm.cmd"}, {"node", "node.exe"}};
  s2.insert(s2.end(), run.begin(), run.end());
  s2.insert(s2.end(), tools.begin(), tools.end());
  return t;
}

}  // namespace

const AccessTables& access_tables() {
  static const AccessTables tables = build_tables();
  return tables;
}

// Matches greedily with one point of return: `star` is the latest "*" and `mark` the text position
// up to which it has matched. On a mismatch the "*" takes one more character and matching resumes
// behind it. For "zemora-*" and "zemora-17" the star, at index 7, swallows "1" and then "7", which
// ends the text with the pattern used up.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover stars match the empty run, so "zemora-" fits "zemora-*"; any other leftover fails, as
  // with "mai" against "main".
  return p == pattern.size();
}

// A page that is not local is refused whatever its label. The first grant with a matching pattern
// decides the scope, so order matters if one key ever holds grants with different scopes. An empty
// optional means admitted without a scope; refusal is the failed Result.
Result<std::optional<int>> check_access(const AccessTables& tables, std::string_view key,
                                        std::string_view label, bool local_page) {
  if (local_page) {
    auto it = tables.grants.find(std::string(key));
    if (it != tables.grants.end()) {
      for (const auto& g : it->second)
        for (const auto& pattern : g.windows)
          if (glob_match(pattern, label)) return g.scope;
    }
  }
  return fail("Command {} not allowed by ACL", key);
}

// Names are compared exactly, including case, and an unknown scope number fails with the same
// message as an unknown name.
Result<ScopedProgram> scoped_program(const AccessTables& tables, int scope, std::string_view name) {
  auto it = tables.scopes.find(scope);
  if (it != tables.scopes.end())
    for (const auto& p : it->second)
      if (p.name == name) return p;
  return fail("Scoped command {} not found", name);
}

bool shell_open_allowed(std::string_view address) {
  static const RE2 rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return RE2::PartialMatch(address, rule);
}

}  // namespace zem::context
