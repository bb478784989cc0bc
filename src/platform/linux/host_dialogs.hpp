// Native dialogs: the dialog operations of pages (message, ask, confirm,
// open, save) and the error box of the error-box mode.
#pragma once

#include <functional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

typedef struct _GtkWidget GtkWidget;

namespace zem::platform::linux_host {

// Shows the dialog without blocking the window thread; `done` runs on it
// once the user has answered.
void run_dialog(GtkWidget* parent, std::string_view op, const Json& args,
                std::function<void(Result<Json>)> done);

// A modal error box (error icon, OK) titled `caption`; returns when it is
// closed. Needs an initialised GTK.
void show_gtk_error_box(std::string_view caption, std::string_view text);

}  // namespace zem::platform::linux_host
