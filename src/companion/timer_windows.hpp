// The two small companion windows the front end puts on the desktop: the
// pinned eyes and the focus timer, and the timer's alarm. The timing itself
// lives in the page; these only open, close and sound.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace zem::companion {

inline constexpr char kEyesLabel[] = "elvy-eyes-pinned";
inline constexpr char kTimerLabel[] = "elvy-timer";

platform::WindowSpec eyes_window_spec();
platform::WindowSpec timer_window_spec(double x, double y);

// The timer's corner: 16 logical pixels in from the bottom right of the
// work area; (20, 20) without a primary display.
std::pair<double, double> timer_position(const std::optional<platform::DisplayInfo>& primary);

// An existing eyes window is left as it is (not shown, not moved).
Status open_eyes_window(platform::WindowHost& host);
bool eyes_window_is_open(platform::WindowHost& host);
// Closing destroys the window; the next open builds a new one.
Status close_companion_window(platform::WindowHost& host, const char* label);
Status open_timer_window(platform::WindowHost& host);

// Plays one warning sound and returns when it has played.
using PlaySound = std::function<void()>;
// The desktop's warning sound: the sound theme's "dialog-warning" through
// libcanberra's player, else the freedesktop sound through paplay; nothing
// when neither is installed.
PlaySound desktop_warning_sound();
// Three sounds `gap` apart on a thread of its own (the player is chosen
// there too: looking for it touches the disk); returns at once.
void start_timer_alarm(std::function<PlaySound()> player,
                       std::chrono::milliseconds gap = std::chrono::milliseconds(700));

}  // namespace zem::companion
