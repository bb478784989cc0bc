// The optional running voice engine.
#pragma once

#include <string_view>

#include <memory>
#include <mutex>

namespace zem::companion {

class VoiceEngine;

struct VoiceEngineState {
  static constexpr std::string_view kStateName = "VoiceEngineState";
  std::mutex mu;
  std::shared_ptr<VoiceEngine> engine;
};

}  // namespace zem::companion
