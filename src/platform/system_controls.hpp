// The system switches the companion reads and sets: the default audio
// output's volume and mute, and a display backlight that this user may not
// write directly. Toolkit-free; the backends live in the folders below.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace zem::platform {

struct OutputVolume {
  // The output's level on the sound server's own scale: 0.0 silent, 1.0 full
  // (above 1.0 when the user amplified past full).
  double level = 0;
  bool muted = false;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Errors: why the default output could not be reached.
  virtual Result<OutputVolume> read_default_output() = 0;
  // Sets every channel of the default output to `level` (0.0 to 1.0).
  virtual Status set_default_volume(double level) = 0;
  virtual Status set_default_mute(bool muted) = 0;
};

// Sets a backlight through the session manager, for users who may not write
// the device's sysfs file themselves.
class BacklightSetter {
 public:
  virtual ~BacklightSetter() = default;
  // `device` is the name under /sys/class/backlight; `raw` is on that
  // device's own scale (0 to its max_brightness).
  virtual Status set_backlight(const std::string& device, std::uint32_t raw) = 0;
};

}  // namespace zem::platform
