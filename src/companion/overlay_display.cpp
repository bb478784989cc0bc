#include "companion/overlay_display.hpp"

#include <cmath>

#include "companion/screen_vision.hpp"

namespace zem::companion {

Result<Json> overlay_display_info(platform::ScreenCapturer& capturer, platform::WindowHost* host) {
  auto displays = capturer.list_displays();
  if (!displays) return fail("Could not read monitors: {}", displays.message());
  if (displays->empty()) return fail("No monitor detected");
  // Two monitors: the first in the list need not be the one a capture
  // without a display named takes, and the front end's crops are cut from
  // that capture.
  const auto& d = (*displays)[choose_display_index(*displays, std::nullopt)];
  double scale = 1.0;
  if (host)
    if (auto primary = host->primary_display(); primary && *primary) scale = (*primary)->scale;
  return Json{{"width", d.width},
              {"height", d.height},
              {"x", d.x},
              {"y", d.y},
              {"scaleFactor", std::isfinite(scale) ? Json(scale) : Json(nullptr)}};
}

}  // namespace zem::companion
