/*
 * Reads PATH from the process environment once, on first use, and hands out copies under a mutex;
 * when PATH is unset, a fixed default stands in.
 */
#include "tools/tool_path.hpp"

#include <cstdlib>
#include <mutex>

namespace zem {

namespace {
std::mutex g_mu;
std::string g_path;
bool g_initialised = false;

void init_locked() {
  if (g_initialised) return;
  const char* p = std::getenv("PATH");
  g_path = p ? p : "/usr/local/bin:/usr/bin:/bin";
  g_initialised = true;
}
}  // namespace

void refresh_tool_path() {
  std::lock_guard lock(g_mu);
  init_locked();
}

std::string tool_path() {
  std::lock_guard lock(g_mu);
  init_locked();
  return g_path;
}

}  // namespace zem
