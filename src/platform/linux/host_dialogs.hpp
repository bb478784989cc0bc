// Native dialogs: the dialog operations of pages (message, ask, confirm,
// open, save) and the error box of the error-box mode.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

typedef struct _GtkWidget GtkWidget;

namespace zem::platform::linux_host {

// Shows the dialog without blocking the window thread; `done` runs on it
// once the user has answered.
void run_dialog(GtkWidget* parent, std::string_view op, const Json& args,
                std::function<void(Result<Json>)> done);

// The host's own question before a page may reach `origin`: a modal
// warning with "Cancel" (the default) and "Allow". `done` gets true only for
// the user's "Allow"; the page that asked has no part in the answer.
void ask_to_allow_origin(GtkWidget* parent, const std::string& origin, std::function<void(bool)> done);

// A modal error box (error icon, OK) titled `caption`; returns when it is
// closed. Needs an initialised GTK.
void show_gtk_error_box(std::string_view caption, std::string_view text);

}  // namespace zem::platform::linux_host
