// Starts an installed application from its desktop entry file, the way the
// desktop's own launcher does (field codes, Terminal=true, D-Bus
// activation). Toolkit-free; the GIO backend lives in platform/gio_apps.
#pragma once

#include <string>

#include "core/result.hpp"

namespace zem::platform {

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // `desktop_file`: the absolute path of a .desktop file. Does not wait for
  // the application; the started process is never left a zombie.
  virtual Status launch(const std::string& desktop_file) = 0;
};

}  // namespace zem::platform
