// The screen guide: a transparent window over a whole display that shows
// the companion's visuals and, while the user marks the screen, takes the
// mouse. It is built hidden and click-through, and only shown and hidden
// afterwards.
#pragma once

#include <atomic>

#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace zem::companion {

inline constexpr char kScreenGuideLabel[] = "elvy-screen-guide";
inline constexpr char kNoCompositorMessage[] =
    "No compositing manager is running on this desktop. Marking was not opened to avoid covering the "
    "desktop.";

// The guide takes the mouse for marking (set while a hold-to-talk marks).
inline std::atomic<bool> marking_input_active{false};

platform::WindowSpec screen_guide_spec(const Result<std::vector<platform::DisplayInfo>>& displays);

Status create_screen_guide(platform::WindowHost& host);
// Refuses without a compositor: a transparent window drawn without one
// would cover the user's desktop with an opaque full-screen window.
Status open_screen_guide(platform::WindowHost& host);
void hide_screen_guide(platform::WindowHost& host);
bool screen_guide_is_visible(platform::WindowHost& host);
// The visibility afterwards.
Result<bool> toggle_screen_guide(platform::WindowHost& host);
Status set_screen_guide_click_through(platform::WindowHost& host, bool ignore);
// Lays the guide over the whole primary display (work area not used); a
// purely visual guide takes the focus and lets the mouse through. Marking
// input is on only for a hold session that is not visual.
Status set_screen_guide_visual_bounds(platform::WindowHost& host, bool visual, bool hold_session);

}  // namespace zem::companion
