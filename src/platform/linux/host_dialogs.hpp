// Native dialogs: the dialog operations of pages (message, ask, confirm,
// open, save) and the error box of the error-box mode.
#pragma once

#include <functional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

typedef struct _GtkWidget GtkWidget;

namespace zem::desktop {

// Shows the dialog without blocking the window thread; `done` runs on it
// once the user has answered.
void run_dialog(GtkWidget* parent, std::string_view op, const Json& args,
                std::function<void(Result<Json>)> done);

// A modal error box ("Zemora startup error", error icon, OK); returns when
// it is closed. Needs an initialised GTK.
void show_gtk_error_box(std::string_view text);

}  // namespace zem::desktop
