/*
 * Pins down which window may call which plugin operation and which programs the shell operations
 * may run. An operation key, a window label and whether the page is one of our own go into
 * check_access; on success its value can carry a scope number, and scoped_program looks up a
 * program name in that scope. The pattern matching and the rule for opening addresses are tested
 * separately, without the tables.
 */
#include <gtest/gtest.h>

#include "context/access_tables.hpp"

namespace access_tables_test {
using namespace zem::context;

TEST(AccessTables, HoldsTheOperationTable) {
  const auto& t = access_tables();
  // An exact count, so adding or dropping an operation has to be matched here on purpose.
  EXPECT_EQ(t.grants.size(), 130u);
  for (const auto& [key, grants] : t.grants) EXPECT_EQ(key.rfind("plugin:", 0), 0u) << key;
}

// Labels are matched by pattern as well as by full name. "visual-" is accepted with nothing after
// the hyphen, while "visualx" and "zemorax" lack the hyphen and are refused. Some rows are refused
// even for the main window.
TEST(AccessTables, WindowGroups) {
  const auto& t = access_tables();
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", "main", true},
      {"plugin:event|listen", "elvy-eyes-pinned", true},
      {"plugin:event|emit_to", "elvy-timer", true},
      {"plugin:window|inner_size", "elvy-eyes-pinned", true},
      {"plugin:window|minimize", "elvy-eyes-pinned", false},
      {"plugin:window|minimize", "elvy-companion-popup", true},
      {"plugin:window|close", "elvy-screen-guide", false},
      {"plugin:window|close", "main", true},
      {"plugin:shell|resize", "main", true},
      {"plugin:shell|resize", "elvy-companion-popup", false},
      {"plugin:preview|register", "main", true},
      {"plugin:preview|register", "visual-lesson-7", false},
      {"plugin:preview|unregister", "elvy-eyes-pinned", false},
      {"plugin:window|set_focus", "main", false},
      {"plugin:webview|create_webview_window", "main", true},
      {"plugin:webview|create_webview_window", "zemora-1712345678901", true},
      {"plugin:webview|create_webview_window", "elvy-eyes-pinned", false},
      {"plugin:webview|create_webview_window", "visual-lesson-7", true},
      {"plugin:window|minimize", "visual-", true},
      {"plugin:event|listen", "visualx", false},
      // A further main window may do what the main window does.
      {"plugin:event|listen", "zemora-1712345678901", true},
      {"plugin:window|close", "zemora-1712345678901", true},
      {"plugin:shell|spawn", "zemora-1712345678901", true},
      {"plugin:store|get", "zemora-1712345678901", true},
      {"plugin:event|listen", "zemorax", false},
      // Only a main window asks the user to allow a network address.
      {"plugin:policy|allow_origin", "main", true},
      {"plugin:policy|allow_origin", "zemora-1712345678901", true},
      {"plugin:policy|allow_origin", "elvy-companion-popup", false},
      {"plugin:policy|origins", "visual-lesson-7", false},
      {"plugin:dialog|open", "elvy-companion-popup", true},
      {"plugin:dialog|save", "elvy-companion-popup", false},
      {"plugin:dialog|message", "main", true},
      {"plugin:store|get", "main", true},
      {"plugin:store|get", "elvy-companion-popup", false},
      {"plugin:notification|notify", "main", true},
      {"plugin:notification|notify", "elvy-companion-popup", false},
      {"plugin:shell|open", "main", true},
      {"plugin:shell|open", "elvy-timer", false},
      {"plugin:autostart|enable", "main", false},
      {"plugin:global-shortcut|register", "main", false},
      {"plugin:process|exit", "main", false},
      {"plugin:updater|check", "main", false},
      {"plugin:tray|new", "elvy-taskbar", true},
  };
  // The last argument says that the page is our own, so in this loop only the key and the label
  // decide. A refusal has to name the operation that was asked for.
  for (const auto& c : cases) {
    auto r = check_access(t, c.key, c.label, true);
    EXPECT_EQ(r.ok(), c.allowed) << c.key << " from " << c.label;
    if (!c.allowed) {
      EXPECT_EQ(r.message(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
  // No grant admits a page that is not one of our own.
  EXPECT_FALSE(check_access(t, "plugin:event|listen", "main", false));
}

// The two shell operations have separate program lists: execute leads to scope 1 and spawn to
// scope 2. A program allowed for one is not thereby allowed for the other, as cmd shows: scope 2
// has it, scope 1 does not.
TEST(AccessTables, ShellScopes) {
  const auto& t = access_tables();
  EXPECT_EQ(t.scopes.at(1).size(), 15u);
  EXPECT_EQ(t.scopes.at(2).size(), 17u);
  EXPECT_EQ(*check_access(t, "plugin:shell|execute", "main", true), std::optional<int>(1));
  EXPECT_EQ(*check_access(t, "plugin:shell|spawn", "main", true), std::optional<int>(2));

  EXPECT_EQ(scoped_program(t, 1, "cmd").message(), "Scoped command cmd not found");
  EXPECT_EQ(scoped_program(t, 2, "cmd")->cmd, "cmd");
  // The name a caller uses is only a key, not the program itself: "npm" runs npm.cmd, while
  // "run-npm" runs npm.
  EXPECT_EQ(scoped_program(t, 1, "npm")->cmd, "npm.cmd");
  EXPECT_EQ(scoped_program(t, 1, "run-npm")->cmd, "npm");
  EXPECT_EQ(scoped_program(t, 2, "run-bash")->cmd, "bash");
  // The first and last entries are checked by position, so the order of the lists is fixed too.
  EXPECT_EQ(t.scopes.at(1).front().name, "run-pwsh");
  EXPECT_EQ(t.scopes.at(2).back().name, "run-py");
}

// A star may stand for no characters at all, and a pattern has to cover the whole text: "a*b"
// fails on "ab-" because a hyphen is left over, and "main" does not match "main2".
TEST(AccessTables, GlobAndOpenRule) {
  EXPECT_TRUE(glob_match("visual-*", "visual-"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b", "ab-"));
  EXPECT_FALSE(glob_match("main", "main2"));

  struct Case {
    const char* address;
    bool ok;
  } cases[] = {
      {"https://example.com/x", true}, {"http://localhost:5173", true},
      {"mailto:someone@example.com", true}, {"tel:12345", true},
      {"https://", false}, {"https://x", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"ftp://host/x", false}, {"mailto:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_open_allowed(c.address), c.ok) << c.address;
}
}  // namespace access_tables_test
