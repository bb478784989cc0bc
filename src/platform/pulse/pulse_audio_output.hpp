// The default sink of the user's sound server, reached with the PulseAudio
// client library. Every call opens its own connection and closes it before
// it returns; a server that does not answer within the limit is an error,
// and no server is ever started on our behalf.
#pragma once

#include <chrono>

#include "platform/system_controls.hpp"

namespace zem::platform::pulse {

class PulseAudioOutput final : public AudioOutput {
 public:
  explicit PulseAudioOutput(std::chrono::milliseconds limit = std::chrono::seconds(5)) : limit_(limit) {}
  Result<OutputVolume> read_default_output() override;
  Status set_default_volume(double level) override;
  Status set_default_mute(bool muted) override;

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace zem::platform::pulse
