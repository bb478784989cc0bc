// Which window may call which built-in operation ("plugin:<plugin>|<op>").
// A grant admits pages served from the app's own asset table whose window
// label matches one of its patterns ("*" matches any run of characters).
// The application's own commands are not listed here: every window may call
// them through the dispatcher.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zem::context {

struct Grant {
  std::vector<std::string> windows;  // label patterns
  std::optional<int> scope;          // shell scope number
};

struct ScopedProgram {
  std::string name;  // what a page asks for
  std::string cmd;   // the program started
  bool args = true;  // any argument list
};

struct AccessTables {
  std::map<std::string, std::vector<Grant>> grants;  // command key -> grants
  std::map<int, std::vector<ScopedProgram>> scopes;  // 1: execute, 2: spawn
};

const AccessTables& access_tables();

bool glob_match(std::string_view pattern, std::string_view text);

// Admits the call or fails with "Command {key} not allowed by ACL". On
// success, the matching grant's scope (when it has one).
Result<std::optional<int>> check_access(const AccessTables& tables, std::string_view command_key,
                                        std::string_view window_label, bool local_page);

// The program a scoped shell operation may start: "Scoped command {} not
// found" for a name outside the scope.
Result<ScopedProgram> scoped_program(const AccessTables& tables, int scope, std::string_view name);

// The shell plug-in's open rule: mailto:, tel:, http:// or https:// with
// at least one word character and then anything.
bool shell_open_allowed(std::string_view address);

}  // namespace zem::context
