// Unsaved editor tabs of each main window, as its page last reported them.
// The tray's Quit, the page's own quit and closing a further main window ask
// the window that still holds unsaved work before anything ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zem::shell {

void set_unsaved_work(std::string_view window, int count);
int unsaved_work_in(std::string_view window);
// All windows together.
int unsaved_work_total();
// A window other than `except` with unsaved work ("main" first), if any.
std::optional<std::string> window_with_unsaved_work(std::string_view except = {});
// The window has gone: its count goes with it.
void forget_unsaved_work(std::string_view window);

}  // namespace zem::shell
