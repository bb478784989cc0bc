// Debian's Chromium, headless, as the system browser a sign-in page meets:
// loads one address, lets its scripts run, and gives back the page's DOM.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zem::test {

// Empty when Chromium is not installed.
std::optional<std::filesystem::path> chromium_path();

// The serialised DOM after the page's scripts ran (and `budget_ms` of the
// page's own time passed); the profile lives in `profile_root`.
std::string chromium_dump_dom(const std::string& url, const std::filesystem::path& profile_root, int budget_ms = 3000);

}  // namespace zem::test
