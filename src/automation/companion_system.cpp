/*
 * Reads and sets the default output's volume and mute and the display's backlight. Both halves
 * meet the caller as percentages: audio goes through a 0..1 level, while brightness is scaled
 * against the device's own max_brightness in sysfs. The backlight device is looked up afresh on
 * each call, so no state is kept here. A brightness write goes to sysfs first and turns to the
 * fallback setter only when permission is lacking, then the result is read back from the device.
 */
#include "automation/companion_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <vector>

#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"

namespace zem::automation {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute holding one unsigned decimal number (white space around
// it allowed, as the kernel ends it with a line break).
std::optional<std::uint32_t> read_number_file(const fs::path& path) {
  // At most 64 bytes are read, and the string is then shrunk to what arrived. An empty or blank
  // file gives nullopt, not zero.
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text(64, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n");
  std::string_view digits(text.data() + first, last - first + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for 32 bits, such as 4294967296, is refused here and not clamped.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// `denied` tells the caller whether the failure was one of permission, which the error text alone
// does not. O_NOFOLLOW makes the open fail if "brightness" itself is a symbolic link; that failure
// does not count as denied.
Status write_brightness_file(const fs::path& device, std::uint32_t raw, bool& denied) {
  denied = false;
  UniqueFd fd(::open((device / "brightness").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    denied = is_permission_error(errno);
    return fail("Could not set the brightness: {}", last_os_error_text());
  }
  const std::string text = std::to_string(raw) + "\n";
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    denied = is_permission_error(errno);
    return fail("Could not set the brightness: {}", last_os_error_text());
  }
  return {};
}

}  // namespace

double level_to_percent(double level) {
  // A level of 0.42 gives 42. Nothing is clamped, so a level of 1.5 gives 150.
  const float percent = static_cast<float>(level) * 100.0f;
  return static_cast<double>(std::round(percent));
}

std::optional<fs::path> find_backlight(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> devices;
  // A root that is missing or unreadable sets `ec` and ends the loop with no devices, so it ends
  // as nullopt without an exception.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code exists_ec;
    if (fs::exists(it->path() / "max_brightness", exists_ec)) devices.push_back(it->path());
  }
  if (devices.empty()) return std::nullopt;
  // Directory order is unspecified; sorting makes each call choose the same device while the set
  // of devices is unchanged.
  std::sort(devices.begin(), devices.end());
  return devices.front();
}

Result<std::uint8_t> read_backlight_percent(const fs::path& device) {
  const auto max = read_number_file(device / "max_brightness");
  const auto now = read_number_file(device / "brightness");
  // A maximum of zero is refused because it is the divisor below.
  if (!max || !now || *max == 0) return fail(kBrightnessUnreadable);
  const double percent = std::round(static_cast<double>(*now) * 100.0 / static_cast<double>(*max));
  return static_cast<std::uint8_t>(std::clamp(percent, 0.0, 255.0));
}

Result<std::uint8_t> set_backlight_percent(const fs::path& device, std::uint8_t percent,
                                           platform::BacklightSetter* fallback) {
  const auto max = read_number_file(device / "max_brightness");
  if (!max || *max == 0) return fail(kBrightnessUnreadable);
  // With a maximum of 255, 50 percent is 127.5 and is written as 128, which reads back as 50. The
  // cap matters because `percent` may be as high as 255.
  const auto raw = static_cast<std::uint32_t>(
      std::min<double>(std::llround(static_cast<double>(percent) * *max / 100.0), *max));
  bool denied = false;
  auto written = write_brightness_file(device, raw, denied);
  if (!written) {
    // The fallback gets the raw device value, not the percentage, and the device's directory name.
    // A failure other than permission is returned without trying it.
    if (!denied || !fallback) return written.error();
    ZEM_CHECK(fallback->set_backlight(device.filename().string(), raw));
  }
  // Coarse devices can answer with another percentage than asked: with a maximum of 7, 50 percent
  // writes 4, which reads back as 57.
  return read_backlight_percent(device);
}

Json controls_get(const ControlsEnv& env) {
  Json out = Json::object();
  // All five keys are set to null first, so the record has the same shape whichever half fails. An
  // audio error does not stop the brightness from being read, nor the other way round.
  out["volume"] = nullptr;
  out["muted"] = nullptr;
  out["brightness"] = nullptr;
  out["audioError"] = nullptr;
  out["brightnessError"] = nullptr;
  if (!env.audio) {
    out["audioError"] = "No sound server support in this build";
  } else if (auto reading = env.audio->read_default_output(); !reading) {
    out["audioError"] = reading.error().message;
  } else {
    const double percent = level_to_percent(reading->level);
    // A level that is not finite leaves the volume null, while the mute state is still reported.
    if (std::isfinite(percent)) out["volume"] = percent;
    out["muted"] = reading->muted;
  }
  if (auto device = find_backlight(env.backlight_root); !device) {
    out["brightnessError"] = kNoBrightness;
  } else if (auto percent = read_backlight_percent(*device); !percent) {
    out["brightnessError"] = percent.error().message;
  } else {
    out["brightness"] = *percent;
  }
  return out;
}

Status control_set(const ControlsEnv& env, std::string_view control, double value) {
  // Checked before the control's name, so an unknown control with a bad value gets the range
  // error. The finite test is needed because NaN passes both comparisons.
  if (!std::isfinite(value) || value < 0 || value > 100) return fail(kControlValueRange);
  if (control == "volume" || control == "mute") {
    if (!env.audio) return fail("No sound server support in this build");
    // Mute uses the same number: 0 unmutes, and any other value in the range mutes.
    if (control == "mute") return env.audio->set_default_mute(value != 0);
    return env.audio->set_default_volume(static_cast<double>(static_cast<float>(value) / 100.0f));
  }
  if (control == "brightness") {
    auto device = find_backlight(env.backlight_root);
    if (!device) return fail(kNoBrightness);
    // Fractions are rounded, not cut off: 49.6 becomes 50.
    const auto percent = static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
    ZEM_TRY(set_backlight_percent(*device, percent, env.backlight_setter));
    return {};
  }
  return fail(kUnsupportedControl);
}

}  // namespace zem::automation
