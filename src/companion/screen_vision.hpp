// What Elvy sees: the displays, a JPEG of one of them, and the motion check
// that delivers a capture only when the screen changed noticeably since the
// last one it delivered.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "companion/image_resample.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/screen_capture.hpp"

namespace zem::companion {

inline constexpr std::uint32_t kCaptureLongestSide = 1600;
inline constexpr std::uint32_t kFingerprintWidth = 32;
inline constexpr std::uint32_t kFingerprintHeight = 18;
inline constexpr double kDefaultMotionThreshold = 0.012;
inline constexpr int kCaptureJpegQuality = 80;

// `which` when it names a display, else the first primary one, else 0.
std::size_t choose_display_index(const std::vector<platform::DisplayMonitor>& displays,
                                 std::optional<std::uint64_t> which);
// The device name, or "display N" (one-based) when it has none.
std::string display_label(const platform::DisplayMonitor& display, std::size_t index);
std::vector<std::string> display_labels(const std::vector<platform::DisplayMonitor>& displays);

// The size a capture is delivered at: inside a box whose longer side is
// 1600, aspect kept; captures of 1600 or less keep their size.
std::pair<std::uint32_t, std::uint32_t> capture_output_size(std::uint32_t width, std::uint32_t height);

// The argument (0.012 when missing), clamped into 0..1.
double effective_motion_threshold(std::optional<double> threshold);

// 576 grey bytes of the whole capture squeezed to 32 x 18.
std::vector<std::uint8_t> capture_fingerprint(const ImageView& image);
// Mean absolute difference in 0..1; 1 when the two cannot be compared.
double fingerprint_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// A JPEG (quality 80) of the capture, scaled to the output size, or at the
// display's own size with `full_size` (a picture shown back on the screen).
struct EncodedCapture {
  std::string jpeg;
  std::uint32_t width = 0, height = 0;
};
Result<EncodedCapture> encode_jpeg(const ImageView& image, bool full_size = false);
// The capture record: base64, mimeType, width, height, source.
Result<Json> encode_capture(const ImageView& image, const std::string& label, bool full_size = false);

// The fingerprint of the last capture the motion check delivered. One for
// the process, whichever display the checks name.
class MotionMemory {
 public:
  // In one step under the lock: whether `fingerprint` differs from the
  // stored one by at least `threshold` (always, when none is stored), and
  // if so it becomes the stored one. Of two checks that race, each compares
  // against what the other left, so one change is delivered once.
  struct Replaced {
    bool changed = false;
    std::optional<std::vector<std::uint8_t>> previous;  // what it replaced
  };
  Replaced replace_if_changed(const std::vector<std::uint8_t>& fingerprint, double threshold);
  // Puts `previous` back when `current` is still the stored one (a change
  // that could not be delivered after all).
  void restore(const std::vector<std::uint8_t>& current, std::optional<std::vector<std::uint8_t>> previous);
  void clear();

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<std::uint8_t>> last_;
};
MotionMemory& last_capture_fingerprint();

// A checked capture of the chosen display; the label is the record's source.
struct ChosenCapture {
  platform::ScreenImage image;
  std::string label;
  ImageView view() const { return {image.pixels.get(), image.width, image.height, image.order}; }
};
Result<ChosenCapture> capture_chosen_display(platform::ScreenCapturer& capturer, std::optional<std::uint64_t> which);

Result<std::vector<std::string>> list_display_labels(platform::ScreenCapturer& capturer);
Result<Json> capture_screen(platform::ScreenCapturer& capturer, std::optional<std::uint64_t> which,
                            bool full_size = false);
// The record when the screen changed by at least the threshold, else null.
Result<Json> capture_screen_if_changed(platform::ScreenCapturer& capturer, MotionMemory& memory,
                                       std::optional<std::uint64_t> which, std::optional<double> threshold);

}  // namespace zem::companion
