/*
 * Picks a display, captures it and turns its pixels into a JSON record around a base64 JPEG. A
 * plain capture takes an owned image from the capturer and encodes it. The motion-checked path
 * reads the pixels inside a capturer callback, reduces them to a small grey fingerprint, and
 * encodes only when that differs enough from the one in the MotionMemory it was given. Both paths
 * choose the display the same way and check the buffer's size before reading a pixel. The stored
 * fingerprint is the state that checks share, guarded by the memory's own mutex.
 */
#include "companion/screen_vision.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base64.hpp"

namespace zem::companion {

// An index past the end is not an error: asking for 3 with two displays falls back to the primary.
// An empty list also gives 0, so the caller must rule that out before indexing, as choose_display
// does.
std::size_t choose_display_index(const std::vector<platform::DisplayMonitor>& displays,
                                 std::optional<std::uint64_t> which) {
  if (which && *which < displays.size()) return static_cast<std::size_t>(*which);
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (displays[i].primary) return i;
  return 0;
}

std::string display_label(const platform::DisplayMonitor& display, std::size_t index) {
  return display.name.empty() ? fmt::format("display {}", index + 1) : display.name;
}

std::vector<std::string> display_labels(const std::vector<platform::DisplayMonitor>& displays) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < displays.size(); ++i) out.push_back(display_label(displays[i], i));
  return out;
}

namespace {
// The limits come before the cast because converting an out-of-range double to an integer is
// undefined. The lower limit of 1 keeps a very thin capture from losing a side.
std::uint32_t round_side(double v) {
  const double r = std::round(v);  // halves away from zero
  if (r < 1) return 1;
  if (r > double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}
}  // namespace

// Rounding the box can bend the aspect, so the smaller of its two ratios sets the final size. For
// 2560 x 1079 the scale is 0.625 and the box 1600 x 674; 674/1079 is slightly smaller than 0.625,
// so the result is 1599 x 674. A zero side returns early, before it could become a divisor.
std::pair<std::uint32_t, std::uint32_t> capture_output_size(std::uint32_t width, std::uint32_t height) {
  if (!width || !height || std::max(width, height) <= kCaptureLongestSide) return {width, height};
  const double scale = double(kCaptureLongestSide) / double(std::max(width, height));
  const std::uint32_t box_w = round_side(width * scale), box_h = round_side(height * scale);
  const double ratio = std::min(double(box_w) / width, double(box_h) / height);
  return {round_side(width * ratio), round_side(height * ratio)};
}

// At 0 every check counts as a change, since no difference is below 0.
double effective_motion_threshold(std::optional<double> threshold) {
  return std::clamp(threshold.value_or(kDefaultMotionThreshold), 0.0, 1.0);
}

// The grid is the same for every display, so fingerprints from displays of different resolutions
// can still be compared.
std::vector<std::uint8_t> capture_fingerprint(const ImageView& image) {
  return resize_luma(image, kFingerprintWidth, kFingerprintHeight);
}

// With the default threshold of 0.012, a shift of 3 grey levels over the whole picture gives
// 3/255, about 0.0118, and stays below it, while 4 levels give about 0.0157. Likewise 6 of the 576
// cells going from black to white give 0.0104, and 7 give 0.0122.
double fingerprint_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1.0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
  return double(sum) / (double(a.size()) * 255.0);
}

Result<EncodedCapture> encode_jpeg(const ImageView& image, bool full_size) {
  if (!image.width || !image.height) return fail("the capture is empty");
  const auto [w, h] = full_size ? std::pair{image.width, image.height} : capture_output_size(image.width, image.height);
  // Declared outside the branch because `pixels` may point into it until compression is done.
  std::vector<std::uint8_t> resized;
  const unsigned char* pixels = image.data;
  int format = image.order == platform::PixelOrder::kBgra ? TJPF_BGRX : TJPF_RGBX;
  if (w != image.width || h != image.height) {
    resized = resize_rgb(image, w, h);
    pixels = resized.data();
    format = TJPF_RGB;
  }
  tjhandle handle = tjInitCompress();
  if (!handle) return fail("{}", tjGetErrorStr2(nullptr));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The pitch of 0 means rows lie back to back without padding. With `out` null, the library
  // allocates the buffer, which must be released with tjFree on both outcomes.
  const int rc = tjCompress2(handle, pixels, static_cast<int>(w), 0, static_cast<int>(h), format, &out, &size,
                             TJSAMP_420, kCaptureJpegQuality, 0);
  if (rc != 0) {
    // The message is copied while the handle that holds it still exists.
    std::string why = tjGetErrorStr2(handle);
    tjFree(out);
    tjDestroy(handle);
    return fail(why);
  }
  EncodedCapture encoded{std::string(reinterpret_cast<const char*>(out), size), w, h};
  tjFree(out);
  tjDestroy(handle);
  return encoded;
}

Result<Json> encode_capture(const ImageView& image, const std::string& label, bool full_size) {
  auto encoded = encode_jpeg(image, full_size);
  if (!encoded) return fail("Could not encode the screen capture: {}", encoded.message());
  Json record = Json::object();
  record["base64"] = base64_encode(encoded->jpeg);
  record["mimeType"] = "image/jpeg";
  // These are the sizes after scaling, so they can be smaller than the display's.
  record["width"] = encoded->width;
  record["height"] = encoded->height;
  record["source"] = label;
  return record;
}

MotionMemory::Replaced MotionMemory::replace_if_changed(const std::vector<std::uint8_t>& fingerprint,
                                                       double threshold) {
  std::lock_guard lock(mu_);
  // A difference equal to the threshold counts as a change. Below it the stored fingerprint stays,
  // so slow drift adds up: steps of 0.005 in one direction reach 0.015 on the third check and pass
  // 0.012.
  if (last_ && fingerprint_difference(*last_, fingerprint) < threshold) return {};
  Replaced r{true, std::move(last_)};
  last_ = fingerprint;
  return r;
}
void MotionMemory::restore(const std::vector<std::uint8_t>& current,
                           std::optional<std::vector<std::uint8_t>> previous) {
  std::lock_guard lock(mu_);
  // The contents are compared, so a different fingerprint stored by another check in the meantime
  // is kept. An empty `previous` leaves nothing stored, and the next check counts as a change.
  if (last_ && *last_ == current) last_ = std::move(previous);
}
void MotionMemory::clear() {
  std::lock_guard lock(mu_);
  last_.reset();
}

MotionMemory& last_capture_fingerprint() {
  static MotionMemory memory;
  return memory;
}

namespace {

struct ChosenDisplay {
  platform::DisplayMonitor monitor;
  std::string label;
};

Result<ChosenDisplay> choose_display(platform::ScreenCapturer& capturer, std::optional<std::uint64_t> which) {
  auto displays = capturer.list_displays();
  if (!displays) return fail("Could not list the displays: {}", displays.message());
  // This check is what makes the index below valid.
  if (displays->empty()) return fail("This computer reports no display to capture.");
  const std::size_t index = choose_display_index(*displays, which);
  return ChosenDisplay{(*displays)[index], display_label((*displays)[index], index)};
}

// Expects four bytes per pixel: 1920 x 1080 needs 8,294,400, and a longer buffer is accepted. The
// limit of a quarter of the 64-bit range keeps `need * 4` from wrapping to a small number that a
// short buffer would satisfy.
bool malformed(std::uint32_t width, std::uint32_t height, std::size_t size, const void* pixels) {
  const std::uint64_t need = std::uint64_t(width) * height;
  return (width && need / width != height) || need > std::numeric_limits<std::uint64_t>::max() / 4 ||
         size < need * 4 || (need && !pixels);
}

constexpr char kMalformedCapture[] = "The screen capture came back malformed.";

}  // namespace

Result<ChosenCapture> capture_chosen_display(platform::ScreenCapturer& capturer, std::optional<std::uint64_t> which) {
  auto display = ZEM_TRY(choose_display(capturer, which));
  ChosenCapture chosen;
  chosen.label = std::move(display.label);
  auto image = capturer.capture(display.monitor);
  if (!image) return fail("Could not capture the screen: {}", image.message());
  if (malformed(image->width, image->height, image->size, image->pixels.get())) return fail(kMalformedCapture);
  chosen.image = std::move(*image);
  return chosen;
}

Result<std::vector<std::string>> list_display_labels(platform::ScreenCapturer& capturer) {
  auto displays = capturer.list_displays();
  if (!displays) return fail("Could not list the displays: {}", displays.message());
  return display_labels(*displays);
}

Result<Json> capture_screen(platform::ScreenCapturer& capturer, std::optional<std::uint64_t> which,
                            bool full_size) {
  // `chosen` owns the pixels that view() points to, so it has to live until the encoding is done.
  auto chosen = ZEM_TRY(capture_chosen_display(capturer, which));
  return encode_capture(chosen.view(), chosen.label, full_size);
}

Result<Json> capture_screen_if_changed(platform::ScreenCapturer& capturer, MotionMemory& memory,
                                       std::optional<std::uint64_t> which, std::optional<double> threshold) {
  auto display = ZEM_TRY(choose_display(capturer, which));
  // The fingerprint is taken where the capturer keeps the pixels, and an
  // unchanged screen is never copied.
  Result<Json> answer = Json();
  // The callback hands its result back through `answer`, captured by reference, so it must have
  // finished when read_pixels returns. Left untouched, `answer` is the null that tells the caller
  // nothing changed.
  auto read = capturer.read_pixels(display.monitor, [&](const platform::ScreenPixels& pixels) {
    if (malformed(pixels.width, pixels.height, pixels.size, pixels.data)) {
      answer = fail(kMalformedCapture);
      return;
    }
    const ImageView view{pixels.data, pixels.width, pixels.height, pixels.order};
    const auto fingerprint = capture_fingerprint(view);
    // The new fingerprint is stored before the encoding, so a second check running meanwhile
    // compares against it and does not deliver the same change again.
    auto replaced = memory.replace_if_changed(fingerprint, effective_motion_threshold(threshold));
    if (!replaced.changed) return;
    // A capture that could not be encoded must not swallow the change it
    // carried: the baseline goes back unless another check has moved it since.
    answer = encode_capture(view, display.label);
    if (!answer) memory.restore(fingerprint, std::move(replaced.previous));
  });
  if (!read) return fail("Could not capture the screen: {}", read.message());
  return answer;
}

}  // namespace zem::companion
