/*
 * Finds an installed Chromium, runs it headless as a child process and returns what it printed,
 * which with --dump-dom is the page's DOM. A missing browser also gives an empty string, so a
 * caller that must tell the cases apart asks chromium_path() first.
 */
#include "support/headless_chromium.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/test_env.hpp"

namespace zem::test {

std::optional<std::filesystem::path> chromium_path() {
  // An empty variable counts as unset; a set one wins without a check that the file exists.
  if (const char* given = std::getenv("ZEM_CHROMIUM"); given && *given) return std::filesystem::path(given);
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return std::filesystem::path(p);
  return std::nullopt;
}

std::string chromium_dump_dom(const std::string& url, const std::filesystem::path& profile_root, int budget_ms) {
  auto chromium = chromium_path();
  if (!chromium) return {};
  std::vector<std::string> argv = {
      chromium->string(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
      "--no-proxy-server", "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--user-data-dir=" + (profile_root / "chromium-profile").string(),
      "--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom", url};
  // The limit of 60 seconds is real time, unlike budget_ms; when it passes, the output so far is
  // returned.
  auto out = run_program_staged(argv, isolated_env(profile_root), {},
                                std::chrono::steady_clock::now() + std::chrono::seconds(60));
  return out.out;
}

}  // namespace zem::test
