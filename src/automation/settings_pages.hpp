// The settings pages the assistant names, mapped to the settings programs
// of Linux desktops: for each page the tools that show it, tried in order,
// the first installed one used; a page no tool knows opens the main
// settings window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/desktop_programs.hpp"

namespace zem::automation {

// The argv (full path first) that shows `page` ("bluetooth", "sound",
// "display", "network", "" for the main window); nullopt when no settings
// program is installed.
std::optional<std::vector<std::string>> settings_tool_for(const DesktopPrograms& programs, std::string_view page);

// The names of the main settings programs looked for, for messages.
std::string settings_program_names();

}  // namespace zem::automation
