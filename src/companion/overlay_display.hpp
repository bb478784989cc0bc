// Which display the screen guide covers, as the front end asks for it to
// place its crops: the display a capture with no display named takes.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/screen_capture.hpp"
#include "platform/window_host.hpp"

namespace zem::companion {

// {width, height, x, y} in physical pixels and scaleFactor; `host` (may be
// null) supplies the scale of the window system's primary display.
Result<Json> overlay_display_info(platform::ScreenCapturer& capturer, platform::WindowHost* host);

}  // namespace zem::companion
