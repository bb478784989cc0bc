// Start at log-on on freedesktop.org desktops: an XDG autostart entry,
// "<config>/autostart/zemora.desktop", that starts the program with
// "--hidden". Plain files, no window toolkit, so the harness has it too.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/shell_integration.hpp"

namespace zem::platform::xdg {

std::shared_ptr<platform::AutostartService> make_xdg_autostart(std::filesystem::path config_home,
                                                               std::filesystem::path executable);

// One argument of a desktop entry's Exec line, quoted so that a launcher
// (string unescaping, then argument quoting, then field codes) hands back
// exactly `arg`. Fails for a line break or other control character, which
// no entry can carry.
Result<std::string> desktop_exec_quote(std::string_view arg);

}  // namespace zem::platform::xdg
