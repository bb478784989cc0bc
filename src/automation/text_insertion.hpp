// Writing text into the field the user works in: staged on the clipboard
// and pasted with Ctrl+V after checks that the expected window is still in
// front and that its focused (or marked) element is an editable, non-secret
// text field of that window's program; or typed character by character.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "automation/input_executor.hpp"
#include "automation/window_commands.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/accessible_fields.hpp"

namespace zem::automation {

inline constexpr char kMarkNeedsWindow[] = "A marked paste requires the original window.";
inline constexpr char kWindowChanged[] = "The window changed before the draft could be pasted.";
inline constexpr char kMarkNotField[] = "The marked point is not a focused editable field.";
inline constexpr char kFocusField[] = "Focus an editable text field before dictating.";
inline constexpr char kClipboardFailed[] = "Could not prepare the draft on the clipboard.";

struct InsertionRequest {
  std::string text;
  bool use_paste = true;
  std::optional<std::string> expected_window;
  std::optional<std::pair<std::int32_t, std::int32_t>> mark_center;
};

struct InsertionEnv {
  InputExecutor* executor = nullptr;
  WindowEnv windows;
  platform::AccessibleFields* fields = nullptr;
  // Puts the text on the clipboard; errors word why not.
  std::function<Status(const std::string&)> stage_clipboard;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The window key: its id text, "|" and its title.
std::string window_key(const platform::DesktopWindow& w);

// Text is never typed or pasted into a password field: kFocusField when the
// focused element of the window in front says it is one. Without a window
// list or an accessibility tree that describes the focus, nothing can be
// told and the text may go.
Status refuse_password_focus(platform::DesktopWindows* windows, platform::AccessibleFields* fields);

Status insert_text(const InsertionEnv& env, const InsertionRequest& request);

// Waits `delay`, pastes `text` into the target window, and presses Enter
// after when asked. The answer counts the text's UTF-8 bytes.
Result<Json> auto_type_text(const InsertionEnv& env, const std::string& text, bool press_enter,
                            std::chrono::milliseconds delay);

// Puts `text` on the clipboard with xclip (through its standard input, so
// the text is never part of a command line).
Status stage_with_xclip(const std::string& text);

}  // namespace zem::automation
