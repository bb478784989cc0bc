/*
 * The first name the executable locator resolves wins, so python is tried only when python3 is
 * missing.
 */
#include "companion/python_discovery.hpp"

#include "toolenv/executable_locator.hpp"

namespace zem::companion {

std::optional<std::string> find_python() {
  for (const char* name : {"python3", "python"})
    if (auto found = toolenv::find_executable(name)) return found;
  return std::nullopt;
}

}  // namespace zem::companion
