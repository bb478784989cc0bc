// The screen guide: a transparent window over a whole display that shows
// the companion's visuals and, while the user marks the screen, takes the
// mouse. It is built hidden and click-through, and only shown and hidden
// afterwards. On a desktop that cannot draw it see-through (no compositing
// manager) it is shown opaque over a still picture of the display taken the
// moment before: the user marks on exactly what was on the screen, and the
// marked area is cut from that same picture.
#pragma once

#include <atomic>
#include <optional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/screen_capture.hpp"
#include "platform/window_host.hpp"

namespace zem::companion {

inline constexpr char kScreenGuideLabel[] = "elvy-screen-guide";

// The guide takes the mouse for marking (set while a hold-to-talk marks).
inline std::atomic<bool> marking_input_active{false};

platform::WindowSpec screen_guide_spec(const Result<std::vector<platform::DisplayInfo>>& displays);

Status create_screen_guide(platform::WindowHost& host);
// Shows the guide. When it cannot be drawn see-through (no compositor now,
// or it was built opaque), the primary display is captured first, at its
// full size, and kept as the guide's still picture; a guide already showing
// its picture keeps it (a capture now would see the guide itself). A failed
// capture fails the opening and shows nothing. `capturer` null: no capture.
Status open_screen_guide(platform::WindowHost& host, platform::ScreenCapturer* capturer);
void hide_screen_guide(platform::WindowHost& host);
bool screen_guide_is_visible(platform::WindowHost& host);
// The visibility afterwards; showing freezes the screen as opening does.
Result<bool> toggle_screen_guide(platform::WindowHost& host, platform::ScreenCapturer* capturer);

// The still picture of the latest opening that froze the screen (a capture
// record), kept after the guide hides so that the marked area can be cut
// from it; none after an opening drawn see-through.
std::optional<Json> frozen_screen_frame();
Status set_screen_guide_click_through(platform::WindowHost& host, bool ignore);
// Lays the guide over the whole primary display (work area not used); a
// purely visual guide takes the focus and lets the mouse through. Marking
// input is on only for a hold session that is not visual.
Status set_screen_guide_visual_bounds(platform::WindowHost& host, bool visual, bool hold_session);

}  // namespace zem::companion
