// The mouse and keyboard commands: a key combination, typed text, cursor
// moves, clicks, drags, the wheel and the system keys. Each runs as one job
// of the input executor, so its pauses hold neither the window thread nor
// another command's input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/input_executor.hpp"
#include "core/result.hpp"
#include "platform/media_sessions.hpp"
#include "platform/system_controls.hpp"

namespace zem::automation {

inline constexpr char kCursorFailed[] = "Failed to set cursor position";

// The names of a "+"-joined combination as key symbols, in order; unknown
// names are dropped.
std::vector<std::uint32_t> hotkey_keysyms(std::string_view keys);
// The key symbol that types `c`; 0 for a character nothing types.
std::uint32_t keysym_for_character(char32_t c);

Status press_hotkey(InputSteps& steps, std::string_view keys);
// One key down, held for `hold`, up.
Status press_key(InputSteps& steps, std::uint32_t keysym, std::chrono::milliseconds hold);
// Types each character of `text` (UTF-8; invalid bytes read as U+FFFD) as
// the character it is, not as a key code.
Status type_text(InputSteps& steps, std::string_view text);
Status mouse_move(InputSteps& steps, std::int32_t x, std::int32_t y);
Status mouse_click(InputSteps& steps, std::int32_t x, std::int32_t y, const std::optional<std::string>& button,
                   bool double_click);
Status mouse_drag(InputSteps& steps, std::int32_t start_x, std::int32_t start_y, std::int32_t end_x,
                  std::int32_t end_y, std::optional<std::uint32_t> step_count);
// One notch per unit of `delta_y`, positive away from the user (up).
Status scroll_wheel(InputSteps& steps, std::int32_t delta_y);

struct SystemControlEnv {
  InputExecutor* executor = nullptr;
  platform::AudioOutput* audio = nullptr;
  platform::MediaSessions* media = nullptr;
  // Locks the session; errors say why not.
  std::function<Status()> lock_session;
};
Status system_control(const SystemControlEnv& env, std::string_view action);

}  // namespace zem::automation
