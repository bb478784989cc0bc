// The optional running voice engine.
#pragma once

#include <memory>
#include <mutex>

namespace zem {

class VoiceEngine;

struct VoiceEngineState {
  std::mutex mu;
  std::shared_ptr<VoiceEngine> engine;
};

}  // namespace zem
