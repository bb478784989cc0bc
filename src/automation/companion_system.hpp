// The companion's system controls: the default audio output's volume and
// mute, and the display backlight read from (and written to) sysfs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/system_controls.hpp"

namespace zem::automation {

inline constexpr char kControlValueRange[] = "Control value must be between 0 and 100";
inline constexpr char kUnsupportedControl[] = "Unsupported Windows control";
inline constexpr char kNoBrightness[] = "Brightness is not supported by this display";
inline constexpr char kBrightnessUnreadable[] = "Display did not return brightness";

// Percent of a 0..1 fraction, to the nearest whole number, halves away from
// zero (single precision, as the level comes from the sound server).
double level_to_percent(double level);

// The backlight device the controls act on: the first directory (by name)
// under `root` that has a max_brightness file; nullopt when there is none.
std::optional<std::filesystem::path> find_backlight(const std::filesystem::path& root);

// The device's brightness in percent of its maximum, rounded as above.
// Errors: kBrightnessUnreadable when a file does not hold a whole number.
Result<std::uint8_t> read_backlight_percent(const std::filesystem::path& device);

// Sets the device to `percent` of its maximum and reads the result back.
// Without write access to sysfs the session manager is asked instead.
Result<std::uint8_t> set_backlight_percent(const std::filesystem::path& device, std::uint8_t percent,
                                           platform::BacklightSetter* fallback);

struct ControlsEnv {
  platform::AudioOutput* audio = nullptr;
  platform::BacklightSetter* backlight_setter = nullptr;
  std::filesystem::path backlight_root;
};

// The controls record: volume, muted, brightness, audioError, brightnessError.
Json controls_get(const ControlsEnv& env);

Status control_set(const ControlsEnv& env, std::string_view control, double value);

}  // namespace zem::automation
