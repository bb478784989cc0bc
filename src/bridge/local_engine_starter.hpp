// What the image relay needs of the desktop's own local engines: making sure
// one answers on its fixed port, starting it when it does not. The local AI
// subsystem provides it as a service of the application handle.
#pragma once

#include <string_view>

#include "core/result.hpp"

namespace zem::bridge {

class LocalEngineStarter {
 public:
  virtual ~LocalEngineStarter() = default;
  // Waits until the engine is healthy or its start time-out passed; a
  // failure carries the user-facing message.
  virtual Status ensure_engine_running(std::string_view engine_id) = 0;
};

}  // namespace zem::bridge
