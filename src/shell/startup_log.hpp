// The startup log: the program's one diagnostic trail, "zemora-startup.log"
// in the private temporary root. Append-only, one write per entry, mode
// 0600, opened without following links; a failure to write is ignored.
#pragma once

#include <filesystem>
#include <string_view>

namespace zem::shell {

inline constexpr char kStartupLogName[] = "zemora-startup.log";

std::filesystem::path startup_log_path();

// Appends `entry` and a line feed; never fails and never reports.
void append_startup_log(std::string_view entry);

}  // namespace zem::shell
