// The local voice engine that this application started, if any.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "core/child_process.hpp"

namespace zem::companion {

struct VoiceEngineState {
  static constexpr std::string_view kStateName = "VoiceEngineState";
  std::mutex mu;  // guards `process`; held only to store, inspect or stop it
  std::shared_ptr<ChildProcess> process;
  // Held for a whole start, so that two starts cannot both find the port
  // silent and leave one engine running with nobody holding it.
  std::mutex start_mu;
};

}  // namespace zem::companion
