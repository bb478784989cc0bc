// Fatal errors: a broken invariant (zem::panic), an uncaught exception or a
// fatal signal on any thread. `panic_hook` writes "panic: {description}" to
// the startup log first, then shows the error box, then ends the process with
// a non-zero code and without clean-up. The one harmless teardown failure
// ("cannot move state from Destroyed") is logged as "teardown ignored: {}" and
// ends the process with code 0 and no box.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/panic.hpp"

namespace zem::shell {

inline constexpr char kTeardownMarker[] = "cannot move state from Destroyed";
inline constexpr char kErrorBoxCaption[] = "Zemora startup error";
// Our own executable started with this flag and the box text shows the box;
// the failing process never calls the toolkit itself.
inline constexpr char kErrorBoxFlag[] = "--zemora-error-box";
inline constexpr int kFatalExitCode = 101;

// Installs panic_hook for zem::panic, std::terminate and the fatal signals,
// and gives every runtime thread a signal stack so a stack overflow is
// reported too.
void install_panic_hook();

void panic_hook(const FatalErrorInfo& info);

// The program that shows error boxes (normally our own executable, which
// shows a dialog when started with kErrorBoxFlag). Without one, or without a
// display, the text goes to standard error.
void set_error_box_program(const std::filesystem::path& program);

// Shows the box and returns once it is closed.
void show_error_box(std::string_view text);

// "Zemora encountered an error.\n\n{description}\n\nDiagnostic log:\n{log}"
std::string fatal_error_box_text(std::string_view description);
// "Zemora failed to start.\n\n{error}\n\nIf this mentions WebKitGTK, ..."
std::string build_failure_box_text(std::string_view error);
// The same start for a start without a display: how to start the app instead.
std::string no_display_box_text(std::string_view error);

}  // namespace zem::shell
