// The app's pages served over loopback HTTP for the browser tests.
#pragma once

#include <string>
#include <vector>

namespace zem::cli {

// `zemora-cli pages TABLE_FILE`; returns the exit code on a start failure.
int run_pages(const std::vector<std::string>& args);

}  // namespace zem::cli
