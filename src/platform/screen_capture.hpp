// Seeing the screen: which displays there are and a copy of one display's
// pixels. Toolkit-free; the X11 backend lives in platform/x11_capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zem::platform {

struct DisplayMonitor {
  std::string name;  // the system's name of the output; may be empty
  bool primary = false;
  std::int32_t x = 0, y = 0;  // position on the desktop, physical pixels
  std::uint32_t width = 0, height = 0;
};

// Byte order of the four bytes of each pixel. Captures come in the order the
// display server keeps them so that an unchanged screen costs one copy.
enum class PixelOrder { kRgba, kBgra };

// A display's pixels: rows packed (width * 4 bytes each), 8 bits a channel;
// the fourth byte is ignored.
struct ScreenImage {
  std::uint32_t width = 0, height = 0;
  PixelOrder order = PixelOrder::kRgba;
  std::unique_ptr<std::uint8_t[]> pixels;
  std::size_t size = 0;  // bytes in `pixels`
};

// A display's pixels where the capturer keeps them, laid out as in
// ScreenImage; valid only while the reader it is handed to runs.
struct ScreenPixels {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0, height = 0;
  PixelOrder order = PixelOrder::kRgba;
  std::size_t size = 0;  // bytes at `data`
};
using PixelReader = std::function<void(const ScreenPixels&)>;

class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;
  // In the system's order; errors are the system's reason in plain words.
  virtual Result<std::vector<DisplayMonitor>> list_displays() = 0;
  // The monitor's full area at its physical size.
  virtual Result<ScreenImage> capture(const DisplayMonitor& monitor) = 0;
  // The same pixels handed to `read` without a copy where the backend can
  // (other captures wait until it returns); a fresh capture otherwise.
  virtual Result<void> read_pixels(const DisplayMonitor& monitor, const PixelReader& read) {
    auto image = capture(monitor);
    if (!image) return std::move(image).error();
    read({image->pixels.get(), image->width, image->height, image->order, image->size});
    return ok_status();
  }
};

}  // namespace zem::platform
