/*
 * Maps dialog requests to GTK dialogs and reports the user's answer through a callback. run_dialog
 * and ask_to_allow_origin show a dialog and return at once, so what the answer needs is put on the
 * heap and handed to the "response" signal as its user data. The handler takes ownership of that
 * data, closes the dialog and then calls back. show_gtk_error_box has no callback and instead runs
 * a nested main loop until the box is closed. All of this belongs on the thread that runs the GTK
 * main loop.
 */
#include "platform/linux/host_dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>


namespace zem::platform::linux_host {

namespace {

struct Pending {
  std::function<void(Result<Json>)> done;
  // For a message box this is "message" or "choice", which decides the form of the answer, not the
  // operation the page named.
  std::string op;
  bool multiple = false;
};

// A value of the wrong type counts as absent: {"title": 5} gives the fallback, while an empty text
// is kept as it is.
std::string text_or(const Json& args, const char* key, const char* fallback) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

// Only a JSON true counts; 1 or the text "true" reads as false.
bool flag(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes back the object run_dialog released to the signal, so it is freed on return. The handler
  // must therefore run once per dialog, which destroying the dialog ensures.
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // A plain message answers null, a choice answers a boolean. Closing the window by its frame
  // arrives as another response code and so counts as false.
  if (p->op == "message") p->done(Json(nullptr));
  else p->done(Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json list = Json::array();
    for (GSList* it = files; it; it = it->next) {
      // The JSON list makes its own copy of the name, so GTK's string can be freed at once; the
      // list nodes are freed after the loop.
      list.push_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    // With `multiple` the answer is a list even for one file, ["/a/x.txt"]; without it the bare
    // text "/a/x.txt". A cancelled dialog leaves null in both cases.
    if (p->multiple) result = list;
    else if (!list.empty()) result = list[0];
  }
  // A native chooser is not a widget: dropping the reference from its creation disposes of it, so
  // the names have to be read before this.
  g_object_unref(dialog);
  p->done(result);
}

}  // namespace

namespace {

void on_allow_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<std::function<void(bool)>*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(response == GTK_RESPONSE_ACCEPT);
  delete done;
}

}  // namespace

void ask_to_allow_origin(GtkWidget* parent, const std::string& origin, std::function<void(bool)> done) {
  // `parent` may be null, which leaves the dialog without an owner; otherwise it must be a
  // top-level window for this cast.
  GtkWindow* owner = parent ? GTK_WINDOW(parent) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "Allow Zemora to connect to %s?",
                                             origin.c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "Zemora's windows will be able to send requests to this address, with the keys you give for it. "
      "Allow only an address you trust, such as your own AI provider or a service one of your workflow "
      "steps uses. It stays allowed until you remove it from %s in Zemora's settings folder.",
      "allowed-origins.json");
  gtk_window_set_title(GTK_WINDOW(dialog), "Allow a network address");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // The callback moves to the heap because this function returns before the user answers;
  // on_allow_response deletes it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_allow_response), new std::function<void(bool)>(std::move(done)));
  gtk_widget_show(dialog);
}

void run_dialog(GtkWidget* parent, std::string_view op, const Json& args,
                std::function<void(Result<Json>)> done) {
  GtkWindow* owner = parent ? GTK_WINDOW(parent) : nullptr;
  if (op == "message" || op == "ask" || op == "confirm") {
    // One "message" operation carries all three: `buttons` picks the kind.
    std::string kind = op == "message" ? text_or(args, "buttons", "Ok") : (op == "ask" ? "YesNo" : "OkCancel");
    std::string level = text_or(args, "kind", "info");
    GtkMessageType type = level == "error"   ? GTK_MESSAGE_ERROR
                          : level == "warning" ? GTK_MESSAGE_WARNING
                                               : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = kind == "YesNo"      ? GTK_BUTTONS_YES_NO
                             : kind == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                                                  : GTK_BUTTONS_OK;
    // The page's text goes through "%s", so a message such as "100%s done" is shown literally and
    // not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, buttons, "%s", text_or(args, "message", "").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title", "Zemora").c_str());
    // Enter answers yes / OK, as users expect of a confirmation.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kind == "YesNo" ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    // The kind decides here, not the operation: "message" with `buttons` "YesNo" is stored as
    // "choice" and answers true or false.
    auto* pending = new Pending{std::move(done), kind == "Ok" ? "message" : "choice"};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show(dialog);
    return;
  }
  if (op == "open" || op == "save") {
    const bool directory = flag(args, "directory");
    // "save" wins over `directory`; for a save that flag only affects the starting folder below.
    GtkFileChooserAction action = op == "save" ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory  ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        text_or(args, "title", op == "save" ? "Save" : "Open").c_str(), owner, action, nullptr, nullptr);
    auto* pending = new Pending{std::move(done), std::string(op), op == "open" && flag(args, "multiple")};
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), pending->multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    std::string start = text_or(args, "defaultPath", "");
    if (start.empty() && directory) {
      // A folder is picked from the home folder rather than from the recent
      // files, where no folder can be chosen.
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
    } else if (!start.empty()) {
      // An existing folder becomes the place to start. Any other path is a suggested name when
      // saving, or the file to preselect when opening.
      if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
      else if (op == "save")
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), start.c_str());
      else
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
      for (const auto& f : args["filters"]) {
        // A malformed filter is skipped and the dialog still opens with the remaining ones.
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_or(f, "name", "Files").c_str());
        // Extensions come without a dot: "png" becomes the pattern "*.png".
        for (const auto& ext : f["extensions"])
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
    }
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return;
  }
  // Here `done` runs before run_dialog returns, unlike the answers to dialogs that were shown.
  done(fail("dialog operation {} is not supported", op));
}

void show_gtk_error_box(std::string_view caption, std::string_view text) {
  // A string_view need not end in a NUL, which GTK's C strings require, hence the copies.
  std::string owned_caption(caption);
  std::string owned(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", owned.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), owned_caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace zem::platform::linux_host
